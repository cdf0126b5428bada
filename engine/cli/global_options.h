// The options that come before the command and apply to every command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel::engine {

struct GlobalOptions {
  std::string pluginsFolder;  // --plugins DIR, searched first
  std::string logLevel;       // --log-level, empty for the default
  std::string logConfig;      // --log-config FILE
  std::string memoryLimit;    // --memory-limit SIZE as given
  std::size_t memoryLimitBytes = 0;
  std::string maxPixels;      // --max-pixels N as given
  // Runs a batch's files in this process rather than in workers (for a debugger, or a test that
  // reads this process's counters): a file that crashes then ends the batch.
  bool batchInProcess = false;
  std::vector<std::string> names;  // every global option's names ("--memory-limit"), for the commands' messages
};

}  // namespace qel::engine

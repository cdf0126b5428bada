// The options that come before the command and apply to every command.
#pragma once

#include <cstddef>
#include <string>

namespace qel::engine {

struct GlobalOptions {
  std::string pluginsFolder;  // --plugins DIR, searched first
  std::string logLevel;       // --log-level, empty for the default
  std::string logConfig;      // --log-config FILE
  std::string memoryLimit;    // --memory-limit SIZE as given
  std::size_t memoryLimitBytes = 0;
};

}  // namespace qel::engine

// The options of `qel watermark` that scripts and schedulers drive a batch with: resuming
// (--skip-existing), a machine-readable report (--json), a plan without writing (--dry-run), inputs
// from a list (--files-from, -0) and a share of the batch (--shard K/N).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/input_shard.h"
#include "engine/options/file_options.h"

namespace CLI {
class App;
}

namespace qel::engine {

struct AutomationOptions {
  bool skipExisting = false;
  bool json = false;
  bool dryRun = false;
  std::string filesFrom;  // a file of input paths, "-" for standard input
  bool nulSeparated = false;
  std::optional<Shard> shard;
  std::string shardText;  // --shard as given, checked by FinishAutomationOptions
};

// Adds the options to the command's parser, in a group of their own.
void AddAutomationOptions(CLI::App& app, AutomationOptions& options);

// Checks the values and their conflicts with the options of the files, and reads --files-from into
// files.inputs. False with a message that names the option and shows what it accepts.
bool FinishAutomationOptions(AutomationOptions& automation, FileOptions& files, std::string& error);

}  // namespace qel::engine

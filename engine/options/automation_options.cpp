// Registering and checking the batch automation options.
#include "engine/options/automation_options.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "engine/base/file_list.h"

namespace qel::engine {

// Binds each option to a field of options by reference, so that object must outlive the parsing of
// app. Nothing is checked here: the shard stays text until FinishAutomationOptions parses it.
void AddAutomationOptions(CLI::App& app, AutomationOptions& options) {
  const char* group = "Batches and automation";
  app.add_flag("--skip-existing", options.skipExisting,
               "leave outputs that exist alone and count them as done: a rerun after a kill finishes the rest")
      ->group(group);
  app.add_flag("--json", options.json,
               "print one JSON object a line per file on standard output (input, output, status, reason, pages, "
               "read_ms, draw_ms, write_ms) and nothing else there")
      ->group(group);
  app.add_flag("--dry-run", options.dryRun, "list each INPUT -> output that would be written, write nothing and exit")
      ->group(group);
  app.add_option("--files-from", options.filesFrom, "read more INPUT paths from FILE (- for standard input), one a line")
      ->type_name("FILE")->group(group);
  app.add_flag("-0,--null", options.nulSeparated, "the --files-from list is NUL-separated (find -print0)")->group(group);
  app.add_option("--shard", options.shardText,
                 "take only share K of N of the inputs (1 <= K <= N), split by a fixed hash of each input's path "
                 "under its folder: N runs with K = 1..N do every input once")
      ->type_name("K/N")->group(group);
}

// Runs after parsing, when both structs hold what the command line gave. The first failing check
// sets error and returns, and the list is read last, so a conflict is reported before a list file
// or standard input is consumed.
bool FinishAutomationOptions(AutomationOptions& automation, FileOptions& options, std::string& error) {
  if (!automation.shardText.empty()) {
    // Without --shard the optional stays empty, which means no share was asked for; text that
    // ParseShard turns down also leaves it empty, but ends in the error below.
    automation.shard = ParseShard(automation.shardText);
    if (!automation.shard) {
      error = "--shard: '" + automation.shardText + "' is not K/N with 1 <= K <= N (for example --shard 2/4)";
      return false;
    }
  }
  if (automation.skipExisting && options.force) {
    error = "--skip-existing and --force exclude each other (keep existing outputs, or replace them)";
    return false;
  }
  if (automation.skipExisting && options.inPlace) {
    error = "--skip-existing cannot be used with --in-place (every output exists: it is the input)";
    return false;
  }
  if (automation.json && options.output == "-") {
    error = "--json and -o - both want standard output: write the image to a file, or leave out --json";
    return false;
  }
  // The separator matters only to ReadFileList, which runs only with --files-from, so -0 alone
  // would have no effect.
  if (automation.nulSeparated && automation.filesFrom.empty()) {
    error = "-0: give it with --files-from FILE (for example find . -print0 | qel watermark --files-from - -0 ...)";
    return false;
  }
  if (!automation.filesFrom.empty()) {
    // One stream cannot yield both the paths and an image, so this is settled before ReadFileList
    // starts reading it.
    if (automation.filesFrom == "-" && std::count(options.inputs.begin(), options.inputs.end(), "-") > 0) {
      error = "--files-from -: standard input cannot be both the list and an INPUT";
      return false;
    }
    // Listed paths are gathered apart, then appended in list order after those of the command
    // line, so a failed read leaves options.inputs as it was.
    std::vector<std::string> listed;
    std::string reason;
    if (!ReadFileList(automation.filesFrom, automation.nulSeparated, listed, reason)) {
      error = "--files-from: " + reason;
      return false;
    }
    options.inputs.insert(options.inputs.end(), listed.begin(), listed.end());
  }
  return true;
}

}  // namespace qel::engine

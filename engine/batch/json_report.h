// --json: one JSON object a line per file on standard output, for scripts and schedulers. While the
// report lives, anything else that would go to standard output (the plug-in, a script's print)
// goes to standard error instead, so that standard output holds the objects and nothing else.
#pragma once

#include <cstdio>
#include <string>

#include "engine/batch/batch_runner.h"

namespace qel::engine {

// One file of the batch. status is "written", "skipped", "failed" or, with --dry-run, "planned".
struct FileReport {
  std::string input;
  std::string output;
  std::string status;
  std::string reason;  // why it failed or was skipped; empty (null in the object) otherwise
  int pages = 0;       // pages written
  JobTimes times;
};

class JsonReport {
 public:
  // Inactive: writes nothing and leaves standard output alone.
  explicit JsonReport(bool active);
  ~JsonReport();
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  bool active() const { return stream_ != nullptr; }
  // Writes the object and flushes it, so that a reader sees each file as it ends.
  void Write(const FileReport& report);

 private:
  std::FILE* stream_ = nullptr;  // the original standard output
  int savedOutput_ = -1;
};

// The object for one file, on one line (no newline).
std::string FileReportJson(const FileReport& report);

}  // namespace qel::engine

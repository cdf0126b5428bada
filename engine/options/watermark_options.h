// The options of `qel watermark`, read from its arguments and checked before any file is touched:
// a bad value is a one-line message naming the option and what it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/options/automation_options.h"
#include "engine/options/file_options.h"
#include "engine/options/mark_options.h"

namespace qel::engine {

// Everything the command is given: the command's own mark (MarkOptions), the files (FileOptions) and
// how it runs.
struct WatermarkOptions : MarkOptions, FileOptions {
  // What is drawn: the mark of the options MarkOptions holds (--text, --image, ...), then the marks of
  // --marks FILE, then each --mark ITEMS, in that order, one over the other.
  std::vector<MarkOptions> marks;
  std::vector<std::string> markTexts;  // --mark, as given
  std::string marksFile;               // --marks
  std::optional<int> dpi;              // overrides the page resolution for the text size
  std::string script;                  // a Lua file defining watermark(page, params, info)

  // Running.
  int jobs = 1;
  bool lowMemory = false;  // --low-memory: the plug-in renders in bands through a spool file
  unsigned threads = 0;  // encoder threads per worker (--threads); 0 until the command shares the cores
  // A page read and written in bands overlaps its stages on threads of their own even with one
  // encoder thread, and writes the same bytes: set for a batch's last files, whose cores the
  // other workers have left idle.
  bool overlapStages = false;
  bool quiet = false;
  bool verbose = false;
  AutomationOptions automation;
};

enum class ParseOutcome { Run, Exit };

// Reads the arguments. On a bad value writes "qel watermark: --option: ..." to standard error and
// sets exitCode 2; for --help writes the help and sets 0. Returns Run when the command is to run.
// A repeated option takes its last value (repeatable ones, --mark and INPUT, add up); an unknown
// one is answered with the nearest option, or, when it is one of globalOptions (qel's own), with
// where it goes.
ParseOutcome ParseWatermarkOptions(const std::vector<std::string>& arguments, WatermarkOptions& options,
                                   int& exitCode, const std::vector<std::string>& globalOptions = {});

// The canonical short name for a format name people write ("jpg" -> "jpeg", "tif" -> "tiff"),
// or empty when it is not one.
std::string CanonicalFormatName(const std::string& name);
// The file extension written for a canonical format name ("jpeg" -> "jpg").
std::string ExtensionForFormat(const std::string& format);
// The canonical format a path's extension names, or empty.
std::string FormatOfPath(const std::string& path);

}  // namespace qel::engine

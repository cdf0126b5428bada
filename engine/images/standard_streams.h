// "-" as the watermark command's INPUT (the page comes on standard input) and as its -o (the page
// goes to standard output), so that it works in a pipeline. Only the page goes to standard output:
// every message, the plug-in's and a script's prints included, goes to standard error.
#pragma once

#include <functional>
#include <string>

#include "engine/images/page_files.h"

namespace qel::engine {

inline constexpr const char* kStandardStreamName = "-";
bool IsStandardStream(const std::string& path);

// While it lives, descriptor 1 is a copy of standard error and the real standard output is kept
// aside for the page. SIGPIPE is ignored, so that a reader that went away is a write error (EPIPE)
// instead of the end of the process.
class StandardOutputForPage {
 public:
  StandardOutputForPage();
  ~StandardOutputForPage();
  StandardOutputForPage(const StandardOutputForPage&) = delete;
  StandardOutputForPage& operator=(const StandardOutputForPage&) = delete;
  // False when standard output cannot be set aside (it is closed).
  bool valid() const;
};

// Standard input copied into an anonymous temporary file, which is then read by its name under
// /proc/self/fd like any other input file (the format told from its bytes).
class StandardInputCopy {
 public:
  StandardInputCopy() = default;
  ~StandardInputCopy();
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;
  // Reads all of standard input, once its first bytes show an image format. False with a message
  // (a terminal, nothing piped, no image, more bytes than any page may have, a read error).
  bool Read(std::string& error);
  const std::string& path() const { return path_; }
  // The message with the copy's name replaced by "standard input".
  std::string Named(std::string message) const;

 private:
  int descriptor_ = -1;
  std::string path_;
};

// Calls write with the path of a file in a private temporary folder, then sends that file's bytes
// to the standard output kept aside by StandardOutputForPage; the file's name in a message becomes
// "standard output". False with a message.
bool WriteToStandardOutput(const std::function<bool(const std::string& path, std::string& error)>& write,
                           std::string& error);

// Writes the drawn page as WritePage would, into a private temporary folder, then sends the
// file's bytes to the standard output kept aside by StandardOutputForPage. False with a message.
bool WritePageToStandardOutput(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& options,
                               std::string& error, PageWriteReport* report = nullptr);

}  // namespace qel::engine

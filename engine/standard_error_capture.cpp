// StandardErrorCapture: descriptor 2 is pointed at an anonymous memory file and back.
#include "engine/standard_error_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "engine/descriptor_io.h"

namespace qel::engine {
namespace {

// Collects whatever is written to descriptor 2 in an anonymous memory file until Finish, or the
// destructor through it, puts the real descriptor back. Text taken from Finish can go to
// SplitErrorReports, which sorts its lines into distinct error tokens and the remaining output.
// The C and C++ streams are flushed before each switch, so that buffered text stays on its own
// side.
void FlushStandardError() {
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stderr);
}

}  // namespace

StandardErrorCapture::StandardErrorCapture() {
  capture_ = memfd_create("qel-stderr", MFD_CLOEXEC);
  if (capture_ < 0) return;
  FlushStandardError();
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(capture_, 2) < 0) {
    if (saved_ >= 0) close(saved_);
    close(capture_);
    saved_ = capture_ = -1;
  }
}

StandardErrorCapture::~StandardErrorCapture() {
  if (saved_ < 0) return;
  try {
    const std::string held = Finish();
    WriteAll(2, held.data(), held.size());
  } catch (...) {
    // Out of memory for the text: it is lost, standard error is back.
  }
}

std::string StandardErrorCapture::Finish() {
  // A negative saved_ means that nothing was captured or that the text was already taken, so a
  // second call returns an empty string.
  if (saved_ < 0) return {};
  FlushStandardError();
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  std::string text;
  const off_t length = lseek(capture_, 0, SEEK_END);
  if (length > 0 && lseek(capture_, 0, SEEK_SET) == 0) {
    text.resize(static_cast<std::size_t>(length));
    // A read that fails part way drops the whole text instead of returning it padded with zero
    // bytes.
    if (!ReadAll(capture_, text.data(), text.size())) text.clear();
  }
  close(capture_);
  capture_ = -1;
  return text;
}

ReportedErrors SplitErrorReports(const std::string& text) {
  ReportedErrors reported;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    const std::size_t at = line.find("Error:##err_");
    const std::size_t close = at == std::string::npos ? at : line.find("##", at + 8);
    if (close == std::string::npos) {
      reported.otherText += line;
      continue;
    }
    // For "Error:##err_no_memory##", at is 0 and close is 21, so 17 characters from position 6
    // give "##err_no_memory##".
    const std::string token = line.substr(at + 6, close + 2 - (at + 6));
    if (std::find(reported.tokens.begin(), reported.tokens.end(), token) == reported.tokens.end())
      reported.tokens.push_back(token);
  }
  return reported;
}

}  // namespace qel::engine

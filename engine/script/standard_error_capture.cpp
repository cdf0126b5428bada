// StandardErrorCapture: descriptor 2 is pointed at an anonymous memory file and back.
#include "engine/script/standard_error_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "engine/base/descriptor_io.h"

namespace qel::engine {
namespace {

// Diverts descriptor 2 into an in-memory file and later hands back what arrived there. The
// constructor saves the real descriptor and installs a SIGABRT handler; Finish undoes both and
// returns the text, and the destructor calls it to print text nobody took. SplitErrorReports then
// parts such text into error tokens and other lines. The handler reaches the descriptors through
// process-wide variables, so one capture may live at a time. Streams are flushed before each
// switch, or buffered text would land on the wrong side.
void FlushStandardError() {
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stderr);
}

// For a process that aborts while output is held (a failed assertion, a sanitizer's report): the
// held text goes to the real standard error first.
volatile sig_atomic_t g_heldIn = -1;
volatile sig_atomic_t g_realError = -1;
struct sigaction g_previousAbort {};

// pread takes its own offset, so the file position shared with descriptor 2 stays put. With the
// earlier action restored, the raised signal is handled as it would have been without the capture.
void OnAbort(int signal) {
  const int held = g_heldIn;
  const int real = g_realError;
  if (held >= 0 && real >= 0) {
    char buffer[4096];
    off_t at = 0;
    for (ssize_t got; (got = pread(held, buffer, sizeof buffer, at)) > 0; at += got)
      if (write(real, buffer, static_cast<std::size_t>(got)) < 0) break;
    dup2(real, 2);
  }
  sigaction(signal, &g_previousAbort, nullptr);
  raise(signal);
}

}  // namespace

StandardErrorCapture::StandardErrorCapture() {
  capture_ = memfd_create("qel-stderr", MFD_CLOEXEC);
  if (capture_ < 0) return;
  FlushStandardError();
  // The copy gets number 3 or higher, so it cannot take the place of a standard stream that
  // happens to be closed.
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(capture_, 2) < 0) {
    if (saved_ >= 0) close(saved_);
    close(capture_);
    saved_ = capture_ = -1;
    return;
  }
  g_heldIn = capture_;
  g_realError = saved_;
  struct sigaction action {};
  action.sa_handler = OnAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, &g_previousAbort);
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
  if (saved_ < 0) return {};
  FlushStandardError();
  // The handler goes before the descriptors it uses are closed, so an abort from here on cannot
  // touch stale numbers.
  sigaction(SIGABRT, &g_previousAbort, nullptr);
  g_heldIn = -1;
  g_realError = -1;
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  std::string text;
  const off_t length = lseek(capture_, 0, SEEK_END);
  if (length > 0 && lseek(capture_, 0, SEEK_SET) == 0) {
    text.resize(static_cast<std::size_t>(length));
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
    const std::string token = line.substr(at + 6, close + 2 - (at + 6));
    if (std::find(reported.tokens.begin(), reported.tokens.end(), token) == reported.tokens.end())
      reported.tokens.push_back(token);
  }
  return reported;
}

}  // namespace qel::engine

// Standard error sent to a memory file and read back.
#include "engine/embed/standard_error_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace qel::engine {

// Points descriptor 2 at a memory file on construction; Finish puts the old descriptor back and
// reads the file. A member at -1 holds nothing, so a second Finish, such as the destructor's,
// returns empty text.
StandardErrorText::StandardErrorText() {
  std::fflush(stderr);
  capture_ = memfd_create("qel-standard-error", MFD_CLOEXEC);
  saved_ = capture_ >= 0 ? dup(2) : -1;
  if (saved_ >= 0) dup2(capture_, 2);
}

std::string StandardErrorText::Finish() {
  std::string text;
  // Must precede the dup2 below, so that buffered text still lands in the memory file.
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    char buffer[4096];
    for (off_t at = 0;;) {
      // Reads at its own offset, as the writes left the file position at the end.
      const ssize_t got = pread(capture_, buffer, sizeof buffer, at);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }
  if (capture_ >= 0) {
    close(capture_);
    capture_ = -1;
  }
  return text;
}

}  // namespace qel::engine

// What the command writes to standard error, taken while it runs: the bindings raise it as their
// own error instead of letting it reach the host's standard error.
#pragma once

#include <string>

namespace qel::engine {

// Holds what is written to standard error (the descriptor, so C and C++ alike) while it lives;
// Finish puts standard error back and returns the text. Captures nothing when no memory file can
// be made. Standard error is the process's: one capture at a time.
class StandardErrorText {
 public:
  StandardErrorText();
  ~StandardErrorText() { Finish(); }
  StandardErrorText(const StandardErrorText&) = delete;
  StandardErrorText& operator=(const StandardErrorText&) = delete;

  std::string Finish();

 private:
  int saved_ = -1;
  int capture_ = -1;
};

}  // namespace qel::engine

// Holds back what is written to standard error (the descriptor, so C, C++ and the logger alike)
// while it lives, so that the command can tell a plug-in's error reports apart from other output.
// Should the process abort meanwhile, what was held is written out first.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

class StandardErrorCapture {
 public:
  StandardErrorCapture();  // captures nothing if no memory file can be made
  ~StandardErrorCapture();  // puts standard error back and writes out what was held, if not taken
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Puts standard error back and returns what was written meanwhile.
  std::string Finish();

 private:
  int saved_ = -1;
  int capture_ = -1;
};

// What a plug-in reported on standard error: the error tokens it printed ("##err_no_memory##"),
// each once in order, and the rest of the text with the lines that carried them taken out.
struct ReportedErrors {
  std::vector<std::string> tokens;
  std::string otherText;
};
ReportedErrors SplitErrorReports(const std::string& text);

}  // namespace qel::engine

// A one-line progress bar on a terminal: files done of all, the rate and the time left. Other
// messages are printed through it so that they do not mix with the bar.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace qel::engine {

class ProgressBar {
 public:
  // Draws only when enabled (the caller decides: standard error is a terminal and not --quiet).
  ProgressBar(std::size_t total, bool enabled, std::FILE* stream = stderr);
  ~ProgressBar();  // clears the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Advance();
  // Prints a line above the bar.
  void Print(std::FILE* stream, const std::string& line);
  // The text of the bar for done of total after elapsed seconds, width characters wide.
  static std::string Render(std::size_t done, std::size_t total, double elapsedSeconds, int width);

 private:
  void Draw();
  void Clear();

  std::size_t total_;
  std::size_t done_ = 0;
  bool enabled_;
  std::FILE* stream_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace qel::engine

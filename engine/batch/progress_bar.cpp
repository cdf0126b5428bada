// ProgressBar: redrawn at most ten times a second, and always at the end.
#include "engine/batch/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace qel::engine {
namespace {

// Keeps one terminal line current by rewriting it in place. The constructor draws the empty state,
// Advance counts a finished file and redraws through Draw, and Draw takes the elapsed time and the
// terminal's width and leaves the text to Render. Print wipes the line, writes its message there
// and draws the bar again below. A disabled bar still counts and prints messages but draws
// nothing. The state has no lock, so calls must not overlap.
int TerminalWidth(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

std::string Clock(double seconds) {
  const long total = static_cast<long>(std::lround(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool enabled, std::FILE* stream)
    : total_(total), enabled_(enabled && total > 0), stream_(stream) {
  if (enabled_) Draw();
}

ProgressBar::~ProgressBar() { Clear(); }

std::string ProgressBar::Render(std::size_t done, std::size_t total, double elapsedSeconds, int width) {
  char counts[96];
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  // The time left assumes the average rate so far: 30 of 120 files in 15 s is 2.0 files/s, so the
  // other 90 give "0:45 left". With nothing done there is no rate to go by, hence the dashes.
  std::string left = done > 0 && done < total ? Clock(static_cast<double>(total - done) / rate) + " left"
                                              : (done >= total ? Clock(elapsedSeconds) + " total" : "--:-- left");
  std::snprintf(counts, sizeof counts, " %zu/%zu  %.1f files/s  %s", done, total, rate, left.c_str());
  // The 3 covers the two brackets and one spare column. The bar keeps at least ten cells, so on a
  // narrow terminal the text can be longer than width.
  const int barWidth = std::max(10, width - 3 - static_cast<int>(std::char_traits<char>::length(counts)));
  const int filled = total > 0 ? static_cast<int>(static_cast<double>(barWidth) * done / total) : 0;
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(barWidth - filled), '.');
  bar += "]";
  return bar + counts;
}

void ProgressBar::Advance() {
  ++done_;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The last file passes the 100 ms limit, so the bar ends on the full count.
  if (done_ < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  Draw();
}

void ProgressBar::Print(std::FILE* stream, const std::string& line) {
  Clear();
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
  if (enabled_) Draw();
}

void ProgressBar::Draw() {
  lastDraw_ = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(lastDraw_ - start_).count();
  // One column short of the terminal, because a wrapped line could not be rewritten: \r returns
  // only to the start of the current row. The escape erases what a longer earlier text left
  // behind.
  std::fprintf(stream_, "\r%s\033[K", Render(done_, total_, elapsed, TerminalWidth(stream_) - 1).c_str());
  std::fflush(stream_);
}

void ProgressBar::Clear() {
  if (!enabled_) return;
  std::fprintf(stream_, "\r\033[K");
  std::fflush(stream_);
}

}  // namespace qel::engine

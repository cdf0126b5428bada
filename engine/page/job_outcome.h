// What one job of a batch came to: whether its file was written, the message and notes said of it,
// and the time its steps took. Page jobs make it; the batch runner carries it back to the parent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qel::engine {

// Milliseconds spent reading, drawing and writing one file (0 for a step not reached).
struct JobTimes {
  double readMs = 0;
  double drawMs = 0;
  double writeMs = 0;
};

struct JobOutcome {
  JobOutcome() = default;
  JobOutcome(bool ok, std::string message, std::string note = {}, JobTimes times = {})
      : ok(ok), message(std::move(message)), note(std::move(note)), times(times) {}
  bool ok = false;
  std::string message;  // the reason of a failure, or what was written
  std::string note;     // what was lost or changed on the way (empty when nothing was)
  JobTimes times;
  std::uint32_t pages = 0;  // pages (or frames) written
  // Not written because the output is there already (no --force): said, and counted as skipped.
  bool exists = false;
};

}  // namespace qel::engine

// The time a stage took, in milliseconds, for the timings that --verbose and the reports show.
#pragma once

#include <chrono>

namespace qel::engine {

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qel::engine

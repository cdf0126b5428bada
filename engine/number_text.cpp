/*
 * Converts text with strtol or strtod and gives nothing when the conversion stops early or reports
 * a range error.
 */
#include "engine/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qel::engine {

std::optional<long> ParseWhole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The C functions never clear errno, so a stale error would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<double> ParseReal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace qel::engine

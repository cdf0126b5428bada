#include "engine/base/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qel::engine {

std::optional<long> ParseWhole(const std::string& text) {
  if (text.empty()) return std::nullopt;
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

std::optional<double> ParseOpacity(std::string text) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.pop_back();
  }
  auto value = ParseReal(text);
  if (!value) return std::nullopt;
  if (percent) *value /= 100.0;
  if (*value < 0.0 || *value > 1.0) return std::nullopt;
  return value;
}

bool CheckWholeOption(const std::string& option, const std::string& text, long low, long high, const char* unit,
                      long& value, std::string& message) {
  const auto parsed = ParseWhole(text);
  if (!parsed || *parsed < low || *parsed > high) {
    message = option + ": '" + text + "' is not " + unit + " from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  value = *parsed;
  return true;
}

}  // namespace qel::engine

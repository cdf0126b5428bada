// Reads --max-pixels: digits with an optional decimal multiplier, within 64 bits.
#include "engine/options/decode_limit_options.h"

#include <cctype>
#include <cstdint>

namespace qel::engine {

// Writes limits only once the whole text has proved valid, so a failure leaves them unchanged.
// "200M" becomes 200 times 1000000; a suffix alone leaves no digits and is refused.
bool ParseMaxPixels(const std::string& text, codecs::DecodeLimits& limits, std::string& message) {
  std::string digits = text;
  std::uint64_t multiplier = 1;
  if (!digits.empty()) {
    switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
      case 'K': multiplier = 1000; break;
      case 'M': multiplier = 1000 * 1000; break;
      case 'G': multiplier = 1000 * 1000 * 1000; break;
      default: break;
    }
    if (multiplier != 1) digits.pop_back();
  }
  constexpr std::uint64_t kMost = std::uint64_t{1} << 40;  // past this, nothing can be decoded anyway
  std::uint64_t value = 0;
  // kMost is 1099511627776, which has 13 digits, and 13 digits cannot overflow 64 bits.
  bool valid = !digits.empty() && digits.size() <= 13;
  for (const char c : digits) {
    if (c < '0' || c > '9') valid = false;
    else value = value * 10 + std::uint64_t(c - '0');
  }
  // Dividing the limit keeps the product from overflowing before it is checked: with G, at most
  // 1099 passes.
  valid = valid && value <= kMost / multiplier;
  if (!valid) {
    message = "--max-pixels: '" + text + "' is not a number of pixels (as 200000000 or 200M; 0: no limit)";
    return false;
  }
  value *= multiplier;
  limits.maxPixels = value;
  // Zero stays zero in both limits.
  limits.maxFrameArea = value * kFrameAreaPages;
  return true;
}

}  // namespace qel::engine

// ParseByteSize: digits, then an optional binary multiple.
#include "engine/base/byte_size.h"

#include <cctype>
#include <limits>

namespace qel::engine {

// Collects the digits into a value, turns the optional unit into a shift and applies it, refusing
// overflow at both steps: "64M" becomes 64 << 20 = 67108864.
std::optional<std::size_t> ParseByteSize(std::string_view text) {
  std::size_t position = 0;
  std::size_t value = 0;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
    const std::size_t digit = static_cast<std::size_t>(text[position] - '0');
    // Checked before multiplying, because unsigned arithmetic would wrap silently.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++position;
  }
  if (position == 0) return std::nullopt;

  std::string_view suffix = text.substr(position);
  int shift = 0;
  if (!suffix.empty()) {
    switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      // -1 marks a plain byte count, which takes no further suffix: "5B" is 5, "5BB" is refused.
      case 'B': shift = -1; break;
      default: return std::nullopt;
    }
    if (shift == -1) {
      if (suffix.size() != 1) return std::nullopt;
      shift = 0;
    } else {
      suffix.remove_prefix(1);
      if (suffix == "iB" || suffix == "ib" || suffix == "B" || suffix == "b") suffix = {};
      if (!suffix.empty()) return std::nullopt;
    }
  }
  // With a 64-bit size_t, G accepts values up to 17179869183; one more would shift bits out.
  if (shift > 0 && value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace qel::engine

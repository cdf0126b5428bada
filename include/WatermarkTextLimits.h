// How much text one Watermark call lays out: the module fails a call past these limits, and the
// engine's command refuses such a text before it calls the module, so both use these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// The most characters in a text: Unicode code points, each byte of malformed UTF-8 counting as one.
inline constexpr std::size_t kLongestWatermarkText = 65536;

// The most pixels that the text's em size times its characters may come to: past it, the text set
// on one line is longer than any page's side (a 32-bit number of pixels) can be.
inline constexpr std::uint64_t kLargestTextExtent = 2147483647;

// The characters of a UTF-8 text as kLongestWatermarkText counts them; it stops counting past
// limit, so that a huge text costs no more than the limit's worth of bytes.
inline std::size_t CountTextCharacters(const char* text, std::size_t bytes, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes && count <= limit; ++count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (length > bytes - at) length = 1;
    for (std::size_t next = 1; next < length; ++next) {
      if ((static_cast<unsigned char>(text[at + next]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    at += length;
  }
  return count;
}

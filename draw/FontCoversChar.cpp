// FontCoversChar: reads the selected font's GLYPHSET into the range buffer and walks its ranges.
#include "draw/FontCoversChar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kInitialRangeBufferBytes = 512;

std::vector<BYTE>& RangeBuffer() {
  static std::vector<BYTE> buffer(kInitialRangeBufferBytes, 0);
  return buffer;
}

}  // namespace

bool GlyphSetCovers(const GLYPHSET* glyphSet, DWORD sizeInBytes, WCHAR codeUnit) {
  const std::size_t header = offsetof(GLYPHSET, ranges);
  if (glyphSet == nullptr || sizeInBytes < header) return false;
  const DWORD ranges = glyphSet->cRanges;
  if (ranges == 0) return false;
  // Never read past what GDI wrote, whatever the count says.
  const std::size_t readable = (sizeInBytes - header) / sizeof(WCRANGE);
  const std::size_t usable = ranges < readable ? ranges : readable;
  const auto* bytes = reinterpret_cast<const BYTE*>(glyphSet) + header;
  auto rangeAt = [bytes](std::size_t index) {
    WCRANGE range;
    std::memcpy(&range, bytes + index * sizeof(WCRANGE), sizeof(WCRANGE));
    return range;
  };
  std::size_t k = 0;
  while (k < usable && rangeAt(k).wcLow <= codeUnit) ++k;
  if (k == 0) return false;
  const WCRANGE last = rangeAt(k - 1);
  return std::uint32_t{codeUnit} < std::uint32_t{last.wcLow} + std::uint32_t{last.cGlyphs};
}

bool FontCoversChar(HDC context, WCHAR codeUnit) {
  std::vector<BYTE>& buffer = RangeBuffer();
  const DWORD size = GetFontUnicodeRanges(context, nullptr);
  buffer.resize(size);
  if (size == 0) return false;  // the font's ranges cannot be read: count the unit as missing
  const DWORD written = GetFontUnicodeRanges(context, reinterpret_cast<GLYPHSET*>(buffer.data()));
  if (written == 0) return false;
  return GlyphSetCovers(reinterpret_cast<const GLYPHSET*>(buffer.data()), written < size ? written : size, codeUnit);
}

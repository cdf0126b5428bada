// FontCharacterMap: the table's encoding records name their subtables; a Unicode one of format 12
// (sequential groups) is preferred, else one of format 4 (segments of the 16-bit plane) is searched
// as it lies. Every read is bounded by the table's size.
#include "draw/FontCharacterMap.h"

#include <algorithm>
#include <new>

namespace {

constexpr DWORD kCmapTag = 0x70616D63;  // "cmap", the first letter in the lowest byte
constexpr DWORD kHeadTag = 0x64616568;  // "head"
constexpr DWORD kHheaTag = 0x61656868;  // "hhea"
constexpr DWORD kHmtxTag = 0x78746D68;  // "hmtx"

// One table of the selected font, whole.
std::vector<std::uint8_t> TableOf(HDC context, DWORD tag) {
  const DWORD size = GetFontData(context, tag, 0, nullptr, 0);
  if (size == GDI_ERROR || size == 0) throw std::bad_alloc();
  std::vector<std::uint8_t> bytes(size);
  if (GetFontData(context, tag, 0, bytes.data(), size) != size) throw std::bad_alloc();
  return bytes;
}

std::uint32_t Read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? (std::uint32_t{bytes[at]} << 8) | bytes[at + 1] : 0;
}
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return at + 4 <= bytes.size() ? (Read16(bytes, at) << 16) | Read16(bytes, at + 2) : 0;
}

// The glyph of a code unit in a format 4 subtable at offset of bytes.
std::uint16_t FromFormat4(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t unit) {
  const std::uint32_t segments = Read16(bytes, offset + 6) / 2;
  const std::size_t ends = offset + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                    rangeOffsets = deltas + 2 * segments;
  for (std::uint32_t i = 0; i < segments; ++i) {
    if (unit > Read16(bytes, ends + 2 * i)) continue;
    const std::uint32_t start = Read16(bytes, starts + 2 * i);
    if (unit < start) return 0;
    const std::uint32_t delta = Read16(bytes, deltas + 2 * i);
    const std::uint32_t rangeOffset = Read16(bytes, rangeOffsets + 2 * i);
    if (rangeOffset == 0) return static_cast<std::uint16_t>((unit + delta) & 0xFFFF);
    const std::size_t at = rangeOffsets + 2 * i + rangeOffset + 2 * (unit - start);
    const std::uint32_t glyph = Read16(bytes, at);
    return glyph == 0 ? 0 : static_cast<std::uint16_t>((glyph + delta) & 0xFFFF);
  }
  return 0;
}

}  // namespace

FontCharacterMap FontCharacterMap::Read(HDC context) {
  FontCharacterMap map;
  const std::vector<std::uint8_t> head = TableOf(context, kHeadTag), horizontal = TableOf(context, kHheaTag);
  map.unitsPerEm_ = Read16(head, 18);
  map.metricCount_ = Read16(horizontal, 34);
  map.metrics_ = TableOf(context, kHmtxTag);
  const std::vector<std::uint8_t> bytes = TableOf(context, kCmapTag);
  if (bytes.size() < 4) return map;
  const std::uint32_t records = Read16(bytes, 2);
  std::size_t format4 = 0;
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t platform = Read16(bytes, 4 + 8 * i), encoding = Read16(bytes, 6 + 8 * i);
    const std::size_t offset = Read32(bytes, 8 + 8 * i);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode || offset >= bytes.size()) continue;
    const std::uint32_t format = Read16(bytes, offset);
    if (format == 12) {
      const std::uint32_t groups = Read32(bytes, offset + 12);
      for (std::uint32_t g = 0; g < groups && offset + 16 + 12 * (g + 1) <= bytes.size(); ++g) {
        const std::size_t at = offset + 16 + 12 * g;
        map.groups_.push_back({Read32(bytes, at), Read32(bytes, at + 4), Read32(bytes, at + 8)});
      }
      std::sort(map.groups_.begin(), map.groups_.end(),
                [](const Group& a, const Group& b) { return a.first < b.first; });
      if (!map.groups_.empty()) return map;
    }
    if (format == 4 && format4 == 0) format4 = offset;
  }
  if (format4 != 0) {
    // Kept whole, from the subtable on; a map of only the 16-bit plane has no supplementary glyphs.
    map.basicMap_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(format4), bytes.end());
    map.groups_.push_back({0, 0, 0});  // marks the map as read
  }
  return map;
}

double FontCharacterMap::AdvanceOf(std::uint16_t glyph, double pixelEm) const {
  if (unitsPerEm_ == 0 || metricCount_ == 0) return 0;
  const std::uint32_t entry = glyph < metricCount_ ? glyph : metricCount_ - 1;
  return Read16(metrics_, 4 * std::size_t{entry}) * pixelEm / unitsPerEm_;
}

std::uint16_t FontCharacterMap::GlyphOf(char32_t codePoint) const {
  if (!basicMap_.empty()) return codePoint > 0xFFFF ? 0 : FromFormat4(basicMap_, 0, codePoint);
  auto after = std::upper_bound(groups_.begin(), groups_.end(), codePoint,
                                [](char32_t value, const Group& group) { return value < group.first; });
  if (after == groups_.begin()) return 0;
  const Group& group = *(after - 1);
  if (codePoint > group.last) return 0;
  const std::uint32_t glyph = group.firstGlyph + (codePoint - group.first);
  return glyph > 0xFFFF ? 0 : static_cast<std::uint16_t>(glyph);
}

// The glyph of each code point in a font, read from the font file's character map (its 'cmap'
// table, through GDI), and each glyph's advance (its 'hmtx' table): the Unicode ranges that GDI
// reports hold 16-bit code units only, so the characters past them (emoji among them) are found,
// measured and drawn by their glyphs.
#pragma once

#include <cstdint>
#include <vector>

#include "host/gdi/gdi.h"

class FontCharacterMap {
 public:
  // The map of the font selected into context; empty when it has none that this reads (a Unicode
  // map of format 12, else of format 4). Throws std::bad_alloc when the tables cannot be had: every
  // font that GDI enumerates has them, so that is for lack of memory.
  static FontCharacterMap Read(HDC context);

  // The glyph of the code point, 0 when the font lacks it.
  std::uint16_t GlyphOf(char32_t codePoint) const;
  bool empty() const { return groups_.empty(); }
  // The glyph's advance at an em of pixelEm pixels; 0 when the font's metrics cannot be read.
  double AdvanceOf(std::uint16_t glyph, double pixelEm) const;

 private:
  struct Group {
    char32_t first;
    char32_t last;
    std::uint32_t firstGlyph;
  };
  std::vector<Group> groups_;  // ascending, from the map of format 12
  std::vector<std::uint8_t> basicMap_;  // a map of format 4, when there is no map of format 12
  std::vector<std::uint8_t> metrics_;   // the horizontal metrics: an advance and a bearing a glyph
  std::uint32_t metricCount_ = 0;       // glyphs with their own advance; the rest take the last one
  std::uint32_t unitsPerEm_ = 0;
};

// Lays text out for drawing and measuring: lines at '\n', shaping with HarfBuzz run by run
// (script, direction and face), characters the font lacks taken cluster by cluster from a fallback
// face, right-to-left runs in visual order, and vertical columns with ideographs upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/fonts/font_face.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {

struct LayoutFont {
  fonts::FacePtr face;
  double pixelEm = 0;
  bool bold = false;
  bool italic = false;
};

// One glyph at its origin in layout space (pixels, y downward, the layout's origin at 0, 0).
struct PlacedGlyph {
  fonts::FacePtr face;
  std::uint32_t glyph = 0;
  double x = 0;
  double y = 0;
  double pixelsPerUnit = 0;  // the face's font units to pixels
  bool sideways = false;     // turned a quarter clockwise: horizontal script in a vertical column
  bool embolden = false;     // bold asked of a face that has no bold
  bool slant = false;        // italic asked of a face that has no italic
};

struct TextLayout {
  ScratchVector<PlacedGlyph> glyphs;
  double width = 0;   // the laid-out box: advances by line heights
  double height = 0;
  int lines = 0;
  std::size_t codeUnits = 0;
};

// Its memory is scratch memory: throws std::bad_alloc when the budget or the heap refuses it.
TextLayout LayOutText(const char16_t* text, std::size_t length, const LayoutFont& font, bool vertical);

}  // namespace qel::gdiplus

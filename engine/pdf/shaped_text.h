// A mark's text shaped for PDF: each line split into runs of the face that covers its characters
// (the font engine's fallback), shaped with HarfBuzz, and laid out in em units (1 = the font size)
// with the baseline of the first line at y = 0. Every glyph keeps the text it stands for, so that
// the embedded font's ToUnicode map can give the text back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fonts/font_face.h"

namespace qel::engine::pdf {

struct ShapedGlyph {
  std::uint32_t glyph = 0;
  double x = 0, y = 0;   // the glyph's origin, em units
  std::u32string text;   // the characters of its cluster (on the cluster's first glyph only)
};

struct GlyphRun {
  fonts::FacePtr face;
  bool emboldened = false;  // the face is not bold and bold was asked for
  bool slanted = false;     // likewise for italic
  std::vector<ShapedGlyph> glyphs;
};

struct InkBox {
  double left = 0, bottom = 0, right = 0, top = 0;
  bool empty = true;
  void Add(double x, double y);
};

struct ShapedText {
  std::vector<GlyphRun> runs;
  InkBox ink;  // the outlines' bounds, em units
};

struct TextStyle {
  std::string family;  // a face name (a leading '@' is ignored)
  bool bold = false;
  bool italic = false;
  std::string align;       // left, center or right for several lines; empty: left
  double lineSpacing = 0;  // a factor of the face's line height; 0: 1
};

// Shapes UTF-8 text ('\n' separates lines). Characters that no outline face has are drawn with the
// first face's missing glyph. False with a message only when no face at all can be opened.
bool ShapeText(const std::string& utf8, const TextStyle& style, ShapedText& shaped, std::string& error);

}  // namespace qel::engine::pdf

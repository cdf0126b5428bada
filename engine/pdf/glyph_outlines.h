// Glyph outlines as PDF path operators, for what a font cannot carry: --outline-text (the text as
// shapes, no font embedded) and the outline and shadow under a text mark, which are drawn as paths
// so that the text itself is extracted once. Paths are in em units about the glyph's origin.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "host/fonts/font_face.h"

namespace qel::engine::pdf {

class GlyphOutlines {
 public:
  // The path operators (m, l, c, h) of a glyph; empty for a glyph without an outline. Kept for the
  // document, as every page draws the same glyphs.
  const std::string& PathOf(const fonts::FacePtr& face, std::uint32_t glyph);

 private:
  std::map<std::pair<const fonts::FontFace*, std::uint32_t>, std::string> paths_;
  std::map<const fonts::FontFace*, fonts::FacePtr> faces_;  // keeps the faces of the keys alive
};

}  // namespace qel::engine::pdf

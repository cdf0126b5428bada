// Draws laid-out text into bitmap rows: each outline is transformed by the glyph's place and the
// world matrix, its anti-aliased coverage rasterised by FreeType once and kept for the next band,
// and blended with the brush colour; colour bitmap glyphs (emoji) are resampled through the same
// transform.
#pragma once

#include <cstdint>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/text/text_layout.h"

namespace qel::gdiplus {

// Rows of pixels to draw into: 3 bytes a pixel (blue, green, red) or 4 (with alpha or unused).
struct RasterTarget {
  std::uint8_t* memory = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  int bytesPerPixel = 3;
  bool straightAlpha = false;  // the fourth byte is alpha and takes part in the blend
  // Whole pixels that the world's translation holds beside the matrix given to the drawing: the
  // point (x, y) through that matrix lands on row y + shiftY, column x + shiftX. Kept apart so
  // that a band's offset never rounds the rest of the translation.
  long long shiftX = 0;
  long long shiftY = 0;
};

// Draws the layout with its origin at (originX, originY) in world coordinates, clipped to the target.
// Its scratch memory is on the budget: throws std::bad_alloc when that or FreeType's memory runs out.
void DrawLayout(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY, ARGB colour,
                const RasterTarget& target);

// A pen along the glyphs' outlines: its width in world units and how the outline's segments join.
struct GlyphStroke {
  double width = 1;
  LineJoin join = LineJoinMiter;
  double miterLimit = 10;
};
// Draws the stroke of the layout's outlines (colour glyphs have none), the pen centred on each
// outline, as DrawLayout places them; throws std::bad_alloc as DrawLayout does.
void StrokeLayout(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY,
                  const GlyphStroke& stroke, ARGB colour, const RasterTarget& target);

// The exact bounds of the layout's glyph outlines drawn with its origin at (originX, originY)
// through world: false when no glyph has an outline (nothing to bound). Colour bitmap glyphs are
// bounded by their outline where the face has one, else left out.
struct InkBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};
bool InkBounds(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY, InkBox& box);

}  // namespace qel::gdiplus

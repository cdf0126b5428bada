// A glyph's outline as the rasteriser and the ink bounds take it: loaded unscaled from its face,
// widened for synthetic bold, and the matrix that takes it from font units through the glyph's
// size, slant and turn and the world's linear part to 26.6 device units.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "host/gdiplus/affine.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {

// A FreeType failure for want of memory ends the drawing; any other leaves the glyph out.
void ThrowWhenOutOfMemory(FT_Error error);

// A copy of a glyph outline that the caller may transform; its memory (points, their tags, contour
// ends) is counted on the budget while it lives.
class OwnedOutline {
 public:
  OwnedOutline(FT_Library library, const FT_Outline& source);
  ~OwnedOutline();
  OwnedOutline(OwnedOutline&& other) noexcept;
  OwnedOutline(const OwnedOutline&) = delete;
  OwnedOutline& operator=(const OwnedOutline&) = delete;
  OwnedOutline& operator=(OwnedOutline&&) = delete;

  FT_Outline* outline() { return &outline_; }
  const FT_Outline* outline() const { return &outline_; }
  FT_Library library() const { return library_; }
  std::size_t bytes() const;

 private:
  ScratchReservation memory_;
  FT_Library library_;
  FT_Outline outline_{};
  bool ok_ = false;
};

// The glyph's outline in font units (y up), emboldened when asked; false when the glyph has no
// outline to draw. Must be called under the face lock; throws std::bad_alloc when memory runs out.
bool LoadGlyphOutline(const PlacedGlyph& glyph, std::unique_ptr<OwnedOutline>& outline);

// Font units (y up) -> layout pixels (y down) -> world -> 26.6 units; yDown false flips the result
// upward, as FreeType's raster space is. False when an entry is too large (or not finite) to be a
// 16.16 fixed-point number.
bool GlyphMatrix(const PlacedGlyph& glyph, const AffineMatrixD& world, bool yDown, FT_Matrix& matrix);

// The 26.6 device position of a layout point, split so that a world matrix that differs only by a
// whole-pixel shift moves the result by exactly that shift. False past about 4 million pixels.
bool DevicePosition(const AffineMatrixD& world, double x, double y, FT_Pos& outX, FT_Pos& outY);

}  // namespace qel::gdiplus

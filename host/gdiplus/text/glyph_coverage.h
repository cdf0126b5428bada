// The coverage of one glyph outline, rasterised where it lies on no page: the transformed outline is
// moved to a fixed place by whole pixels, keeping only its sub-pixel phase, and rendered there in
// tiles of at most 512 x 256 pixels. The coverage of a glyph therefore depends only on the glyph,
// its device matrix and its phase, never on the band, the page position or what else is drawn, and
// each tile is kept (glyph_mask_cache) for the next band that shows it.
#pragma once

#include <cstdint>
#include <memory>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/text/glyph_mask_cache.h"
#include "host/gdiplus/text/glyph_outline.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {

// The glyph's outline at its place and phase, and the pixels its coverage may touch.
class GlyphShape final : public KeptRaster {
 public:
  static constexpr int kTileColumns = 512;
  static constexpr int kTileRows = 256;

  // The box's corner from the glyph's whole-pixel device position, and its size in pixels.
  long long left() const { return left_; }
  long long top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int tilesAcross() const { return (width_ + kTileColumns - 1) / kTileColumns; }
  int tilesDown() const { return (height_ + kTileRows - 1) / kTileRows; }
  std::size_t bytes() const override;

  // Throws std::bad_alloc when memory runs out; null when the glyph draws nothing.
  static std::shared_ptr<const GlyphShape> Make(const PlacedGlyph& glyph, const FT_Matrix& matrix, int phaseX,
                                                int phaseY);

 private:
  friend class GlyphTile;
  std::unique_ptr<OwnedOutline> outline_;
  long long left_ = 0, top_ = 0;
  int width_ = 0, height_ = 0;
};

// One tile's coverage (0 to 255 a pixel), rows of width() bytes, and the columns of each row that
// hold any.
class GlyphTile final : public KeptRaster {
 public:
  struct Extent {
    std::uint16_t begin = 0, end = 0;  // end 0: nothing covered on the row
  };
  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint8_t* row(int y) const { return cells_.data() + static_cast<std::size_t>(y) * width_; }
  Extent extent(int y) const { return extents_[static_cast<std::size_t>(y)]; }
  bool empty() const { return cells_.empty(); }
  std::size_t bytes() const override { return sizeof(*this) + cells_.size() + extents_.size() * sizeof(Extent); }

  // Renders tile (across, down) of the shape; throws std::bad_alloc when memory runs out.
  static std::shared_ptr<const GlyphTile> Render(const GlyphShape& shape, int across, int down);

 private:
  int width_ = 0, height_ = 0;
  ScratchVector<std::uint8_t> cells_;  // empty when no pixel of the tile is covered
  ScratchVector<Extent> extents_;      // a row each (none when empty)
};

// A glyph of a layout as drawn through one world matrix: what its shape and tiles are kept under,
// and where on the device its shape's box lies.
struct GlyphPlace {
  RasterKey key;
  long long wholeX = 0, wholeY = 0;  // the glyph's device position in whole pixels
  std::shared_ptr<const GlyphShape> shape;
};

// Finds or makes the glyph's shape placed at the layout point (x, y) through world, its device
// pixels moved by (shiftX, shiftY); false when the glyph draws nothing there.
bool PlaceGlyph(const PlacedGlyph& glyph, const AffineMatrixD& world, double x, double y, long long shiftX,
                long long shiftY, GlyphPlace& place);
// Finds or renders tile (across, down) of a placed glyph.
std::shared_ptr<const GlyphTile> TileOf(const GlyphPlace& place, int across, int down);

}  // namespace qel::gdiplus

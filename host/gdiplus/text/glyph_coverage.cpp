// Glyph shapes and tiles. In raster space (26.6, y up) a shape's box starts at column 1 and ends at
// row -1, so that every coordinate keeps its sign (FreeType's coverage is the same under a
// whole-pixel shift only then) and stays well inside the 2^18 pixels that the gray rasteriser takes.
// Box row j (downward from its top) is raster row -2 - j.
#include "host/gdiplus/text/glyph_coverage.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "host/gdiplus/gdiplus_diagnostics.h"

namespace qel::gdiplus {
namespace {

// Turns placed glyphs into cached coverage. PlaceGlyph splits the device position into whole
// pixels and a phase, then finds or makes the shape for that phase; TileOf later renders the tiles
// a caller asks for from that shape. Both go through the raster cache, and a tile's key extends
// its shape's key. A cache miss loads from the face, so the face lock must be held, as DrawLayout
// does around the whole drawing. Shapes and tiles are shared as const once made, so later bands
// can reuse them.
constexpr long long kLargestBox = 1 << 17;  // pixels a side: larger glyphs are not drawn
constexpr char kShapeKind = 'G';
constexpr char kTileKind = 'T';

// Counts rasteriser runs, so tiles found in the cache or returned early for lack of an outline or
// area add nothing.
std::atomic<std::size_t> tilesRendered{0};

// Integer division truncates toward zero, so negative units are negated and rounded up first: -1
// gives -((1 + 63) / 64) = -1, and -65 gives -2.
long long FloorPixel(FT_Pos units) { return units >= 0 ? units / 64 : -((-units + 63) / 64); }
long long CeilPixel(FT_Pos units) { return -FloorPixel(-units); }

struct TileSpans {
  std::uint8_t* cells;
  GlyphTile::Extent* extents;
  int width;
  int height;
  long long firstRasterRow;  // the raster row of the tile's top row
  long long firstColumn;     // the raster column of the tile's left column
  bool covered;
};

// FreeType passes y as an upward raster row, while tile rows run downward. For the second tile
// down, firstRasterRow is -258, so y = -260 lands on tile row 2.
void AddTileSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* tile = static_cast<TileSpans*>(user);
  const long long row = tile->firstRasterRow - y;
  if (row < 0 || row >= tile->height) return;
  std::uint8_t* line = tile->cells + static_cast<std::size_t>(row) * static_cast<std::size_t>(tile->width);
  for (int i = 0; i < count; ++i) {
    const long long begin = std::max<long long>(spans[i].x, tile->firstColumn);
    const long long end = std::min<long long>(spans[i].x + spans[i].len, tile->firstColumn + tile->width);
    for (long long x = begin; x < end; ++x) {
      std::uint8_t& cell = line[x - tile->firstColumn];
      cell = static_cast<std::uint8_t>(std::min(255, cell + spans[i].coverage));
    }
    if (spans[i].coverage != 0 && begin < end) {
      tile->covered = true;
      GlyphTile::Extent& extent = tile->extents[row];
      const auto first = static_cast<std::uint16_t>(begin - tile->firstColumn);
      const auto last = static_cast<std::uint16_t>(end - tile->firstColumn);
      // A recorded end is at least 1, because begin < end and begin is not left of the tile, so 0
      // is free to mark an untouched row.
      if (extent.end == 0) extent = {first, last};
      else extent = {std::min(extent.begin, first), std::max(extent.end, last)};
    }
  }
}

}  // namespace

std::size_t TextGlyphTilesRasterisedCount() { return tilesRendered.load(); }

// The cache stores this figure with the entry and subtracts the same amount on eviction.
std::size_t GlyphShape::bytes() const { return sizeof(*this) + (outline_ ? outline_->bytes() : 0); }

std::shared_ptr<const GlyphShape> GlyphShape::Make(const PlacedGlyph& glyph, const FT_Matrix& matrix, int phaseX,
                                                   int phaseY) {
  auto shape = std::make_shared<GlyphShape>();
  std::unique_ptr<OwnedOutline> outline;
  // A glyph without an outline yields an empty shape, not null: PlaceGlyph reads its width without
  // a null check and can cache the empty result too.
  if (!LoadGlyphOutline(glyph, outline)) return shape;
  FT_Outline_Transform(outline->outline(), &matrix);
  // The phase is measured downward on the device but the outline's y runs upward, hence the minus
  // sign.
  FT_Outline_Translate(outline->outline(), phaseX, -phaseY);
  FT_BBox box;
  // The control box also encloses off-curve points, so it may exceed the ink but never cuts it,
  // and it is cheaper than the exact box.
  FT_Outline_Get_CBox(outline->outline(), &box);
  const long long columnMin = FloorPixel(box.xMin), columnMax = CeilPixel(box.xMax);
  const long long rowMin = FloorPixel(box.yMin), rowMax = CeilPixel(box.yMax);  // raster rows, upward
  const long long width = columnMax - columnMin, height = rowMax - rowMin;
  if (width <= 0 || height <= 0 || width > kLargestBox || height > kLargestBox) return shape;
  // Moving by multiples of 64 keeps the sub-pixel phase, and with it the coverage. The saved left_
  // and top_ let Visible put the box back on the device.
  FT_Outline_Translate(outline->outline(), 64 * (1 - columnMin), 64 * (-1 - rowMax));
  shape->outline_ = std::move(outline);
  shape->left_ = columnMin;
  shape->top_ = -rowMax;
  shape->width_ = static_cast<int>(width);
  shape->height_ = static_cast<int>(height);
  return shape;
}

std::shared_ptr<const GlyphTile> GlyphTile::Render(const GlyphShape& shape, int across, int down) {
  auto tile = std::make_shared<GlyphTile>();
  const int firstColumn = across * GlyphShape::kTileColumns, firstRow = down * GlyphShape::kTileRows;
  // Tiles at the right and bottom edges are cut to the box: a shape 600 pixels wide has a second
  // tile of 600 - 512 = 88 columns.
  tile->width_ = std::min(GlyphShape::kTileColumns, shape.width_ - firstColumn);
  tile->height_ = std::min(GlyphShape::kTileRows, shape.height_ - firstRow);
  if (shape.outline_ == nullptr || tile->width_ <= 0 || tile->height_ <= 0) return tile;
  tile->cells_.assign(static_cast<std::size_t>(tile->width_) * static_cast<std::size_t>(tile->height_), 0);
  tile->extents_.assign(static_cast<std::size_t>(tile->height_), GlyphTile::Extent{});
  TileSpans spans{tile->cells_.data(), tile->extents_.data(), tile->width_, tile->height_, -2 - static_cast<long long>(firstRow),
                  1 + static_cast<long long>(firstColumn), false};
  FT_Raster_Params params{};
  params.source = shape.outline_->outline();
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = AddTileSpans;
  params.user = &spans;
  // The clip box is in whole pixels with exclusive maxima, and must agree with the origin given to
  // spans. A full second tile down has yMax -257 and yMin -513, which covers raster rows -258 to
  // -513.
  params.clip_box.xMin = 1 + firstColumn;
  params.clip_box.xMax = 1 + firstColumn + tile->width_;
  params.clip_box.yMax = -1 - firstRow;
  params.clip_box.yMin = -1 - firstRow - tile->height_;
  FT_Outline_Render(shape.outline_->library(), shape.outline_->outline(), &params);
  tilesRendered.fetch_add(1);
  if (!spans.covered) {
    // Swapping with a temporary frees the storage, which clear() would not promise. The blank tile
    // can still be cached cheaply, and AddRow skips it through empty().
    ScratchVector<std::uint8_t>().swap(tile->cells_);
    ScratchVector<GlyphTile::Extent>().swap(tile->extents_);
  }
  return tile;
}

bool PlaceGlyph(const PlacedGlyph& glyph, const AffineMatrixD& world, double x, double y, long long shiftX,
                long long shiftY, GlyphPlace& place) {
  FT_Matrix matrix;
  FT_Pos deviceX, deviceY;
  if (!GlyphMatrix(glyph, world, false, matrix) || !DevicePosition(world, x, y, deviceX, deviceY)) return false;
  const long long wholeX = FloorPixel(deviceX), wholeY = FloorPixel(deviceY);
  // Flooring keeps the phase in 0 to 63 on both sides of zero: deviceX = -10 gives whole pixel -1
  // and phase 54.
  const int phaseX = static_cast<int>(deviceX - 64 * wholeX), phaseY = static_cast<int>(deviceY - 64 * wholeY);
  // Starts from an empty key, since Add appends and place may have been used before.
  place.key = RasterKey();
  place.key.Add(kShapeKind).Add(glyph.face.get()).Add(glyph.glyph).Add(matrix.xx).Add(matrix.xy).Add(matrix.yx)
      .Add(matrix.yy).Add(glyph.embolden).Add(phaseX).Add(phaseY);
  // The target's shift stays out of the key, so bands that differ by whole pixels share one shape.
  place.wholeX = wholeX + shiftX;
  place.wholeY = wholeY + shiftY;
  place.shape = std::dynamic_pointer_cast<const GlyphShape>(FindKeptRaster(place.key));
  if (place.shape == nullptr) {
    place.shape = GlyphShape::Make(glyph, matrix, phaseX, phaseY);
    // The cache may decline or evict the shape, so place holds its own reference for the tiles
    // rendered later.
    KeepRaster(place.key, place.shape);
  }
  return place.shape->width() > 0;
}

std::shared_ptr<const GlyphTile> TileOf(const GlyphPlace& place, int across, int down) {
  RasterKey key = place.key;
  // Works on a copy, leaving place.key as the common prefix for the glyph's other tiles.
  key.Add(kTileKind).Add(across).Add(down);
  auto tile = std::dynamic_pointer_cast<const GlyphTile>(FindKeptRaster(key));
  if (tile == nullptr) {
    tile = GlyphTile::Render(*place.shape, across, down);
    KeepRaster(key, tile);
  }
  return tile;
}

}  // namespace qel::gdiplus

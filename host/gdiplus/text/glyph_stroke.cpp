// Glyph outlines stroked by a pen: each glyph's outline is placed on the page as the fill draws it,
// each contour is stroked by FreeType's stroker into a ring, and the rings are rendered with gray
// spans into coverage strips (summed across rings) and blended through the coverage curve.
#include "host/gdiplus/text/glyph_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_BBOX_H
#include FT_STROKER_H

#include "host/gdiplus/blend.h"
#include "host/gdiplus/text/coverage_curve.h"
#include "host/gdiplus/text/glyph_outline.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {
namespace {

constexpr int kStripRows = 32;
// Raster rows lie this far below the target's rows: FreeType's coverage is the same under a
// whole-pixel shift only while coordinates keep their sign, and each band shifts the page. (The
// gray rasteriser takes coordinates up to about 2^18 pixels, so the offset leaves room for bands
// and glyphs of up to 2^17 pixels.)
constexpr long long kRasterRowOffset = 1 << 17;
using Mask = ScratchVector<std::uint8_t>;


struct RasterContext {
  Mask* mask;
  int maskWidth;
  int left;
  int top;
  int rows;
};

void AddSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* context = static_cast<RasterContext*>(user);
  const long long row = -static_cast<long long>(y) - 1 - kRasterRowOffset - context->top;
  if (row < 0 || row >= context->rows) return;
  std::uint8_t* line = context->mask->data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(context->maskWidth);
  for (int i = 0; i < count; ++i) {
    const int begin = std::max<int>(spans[i].x, context->left);
    const int end = std::min<int>(spans[i].x + spans[i].len, context->left + context->maskWidth);
    for (int x = begin; x < end; ++x) {
      std::uint8_t& cell = line[x - context->left];
      cell = static_cast<std::uint8_t>(std::min(255, cell + spans[i].coverage));
    }
  }
}

// A transformed outline in raster space (26.6, y upward) and the pixels it may touch.
class PlacedOutline {
 public:
  // The copy's memory is counted on the budget while it lives; throws std::bad_alloc without it.
  PlacedOutline(FT_Library library, const FT_Outline& source) : owned_(library, source) {}
  explicit PlacedOutline(OwnedOutline&& owned) : owned_(std::move(owned)) {}

  FT_Outline* outline() { return owned_.outline(); }
  FT_Library library() const { return owned_.library(); }
  struct Box {
    int left = 0, right = 0, top = 0, bottom = 0;  // page pixels, right and bottom exclusive
  } box;

 private:
  OwnedOutline owned_;
};

// The page pixels that the outline (in raster space) may touch.
void BoundInRaster(PlacedOutline& placed) {
  FT_BBox box;
  FT_Outline_Get_CBox(placed.outline(), &box);
  placed.box.left = static_cast<int>(std::floor(box.xMin / 64.0));
  placed.box.right = static_cast<int>(std::ceil(box.xMax / 64.0)) + 1;
  placed.box.top = static_cast<int>(-std::ceil(box.yMax / 64.0) - kRasterRowOffset) - 1;
  placed.box.bottom = static_cast<int>(-std::floor(box.yMin / 64.0) - kRasterRowOffset) + 1;
}

// The glyph's outline placed in raster space as the fill places it; glyphs without an outline, or
// too large to place, are left out.
void LoadOutline(const PlacedGlyph& glyph, const AffineMatrixD& world, double originX, double originY,
                 ScratchVector<PlacedOutline>& outlines) {
  std::unique_ptr<OwnedOutline> loaded;
  if (!LoadGlyphOutline(glyph, loaded)) return;
  FT_Matrix matrix;
  FT_Pos x, y;
  if (!GlyphMatrix(glyph, world, false, matrix) || !DevicePosition(world, originX + glyph.x, originY + glyph.y, x, y))
    return;
  PlacedOutline placed(std::move(*loaded));
  FT_Outline_Transform(placed.outline(), &matrix);
  FT_Outline_Translate(placed.outline(), x, -y - 64 * kRasterRowOffset);
  BoundInRaster(placed);
  outlines.push_back(std::move(placed));
}

void BlendPixel(const RasterTarget& target, int x, int y, const std::uint8_t* bgr, std::uint8_t alpha) {
  if (alpha == 0) return;
  std::uint8_t* pixel = target.memory + y * target.stride + static_cast<std::ptrdiff_t>(x) * target.bytesPerPixel;
  if (target.straightAlpha) BlendOverStraight(bgr, alpha, pixel);
  else BlendOverOpaque(bgr, alpha, pixel);
}

// Strips of rows are aligned to the world's whole-pixel shift, so that every band of a page asks
// FreeType for the same strips of each outline (its clipping at a strip's edge is not exact to the
// last unit of coverage, so the edges must fall in the same places whatever the band).
void DrawOutlines(ScratchVector<PlacedOutline>& outlines, const AffineMatrixD& world, ARGB colour,
                  const RasterTarget& target) {
  if (outlines.empty()) return;
  const CoverageCurve curve(world);
  int left = target.width, right = 0, top = target.height, bottom = 0;
  for (const PlacedOutline& o : outlines) {
    left = std::min(left, std::max(o.box.left, 0));
    right = std::max(right, std::min(o.box.right, target.width));
    top = std::min(top, std::max(o.box.top, 0));
    bottom = std::max(bottom, std::min(o.box.bottom, target.height));
  }
  if (left >= right || top >= bottom) return;
  const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour >> 16)};
  const auto brushAlpha = static_cast<std::uint8_t>(colour >> 24);
  const int width = right - left;
  Mask mask(static_cast<std::size_t>(width) * kStripRows);
  const long long anchor = std::llround(world.dy);
  const long long offset = ((top - anchor) % kStripRows + kStripRows) % kStripRows;
  for (int stripTop = static_cast<int>(top - offset); stripTop < bottom; stripTop += kStripRows) {
    const int rows = kStripRows;
    std::fill(mask.begin(), mask.end(), 0);
    RasterContext context{&mask, width, left, stripTop, rows};
    bool any = false;
    for (PlacedOutline& o : outlines) {
      if (o.box.bottom <= stripTop || o.box.top >= stripTop + rows || o.box.right <= left || o.box.left >= right)
        continue;
      FT_Raster_Params params{};
      params.source = o.outline();
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
      params.gray_spans = AddSpans;
      params.user = &context;
      params.clip_box.xMin = left;
      params.clip_box.xMax = right;
      params.clip_box.yMin = static_cast<FT_Pos>(-(stripTop + rows) - kRasterRowOffset);
      params.clip_box.yMax = static_cast<FT_Pos>(-stripTop - kRasterRowOffset);
      FT_Outline_Render(o.library(), o.outline(), &params);
      any = true;
    }
    if (!any) continue;
    for (int row = std::max(0, top - stripTop); row < std::min(rows, bottom - stripTop); ++row) {
      const std::uint8_t* line = mask.data() + static_cast<std::size_t>(row) * width;
      for (int x = 0; x < width; ++x)
        if (line[x] != 0)
          BlendPixel(target, left + x, stripTop + row, bgr, MultiplyUnit(curve.alpha[line[x]], brushAlpha));
    }
  }
}


FT_Stroker_LineJoin StrokerJoin(LineJoin join) {
  switch (join) {
    case LineJoinBevel: return FT_STROKER_LINEJOIN_BEVEL;
    case LineJoinRound: return FT_STROKER_LINEJOIN_ROUND;
    case LineJoinMiterClipped: return FT_STROKER_LINEJOIN_MITER_FIXED;
    default: return FT_STROKER_LINEJOIN_MITER_VARIABLE;
  }
}

// An outline that FreeType made for us, given back on every way out.
struct OutlineGuard {
  FT_Library library;
  FT_Outline* outline;
  ~OutlineGuard() {
    if (outline != nullptr) FT_Outline_Done(library, outline);
  }
};

// Each contour stroked as an outline of its own: where the rings around a glyph's outer and inner
// contours overlap (a stroke wider than a stem), their coverage adds up as that of touching glyphs
// does, whichever way each contour runs.
void StrokeContours(PlacedOutline& source, FT_Stroker stroker, ScratchVector<PlacedOutline>& stroked) {
  FT_Outline* outline = source.outline();
  using ContourIndex = std::remove_pointer_t<decltype(outline->contours)>;
  int first = 0;
  for (int c = 0; c < outline->n_contours; ++c) {
    const int last = outline->contours[c];
    FT_Outline contour{};
    ContourIndex end = static_cast<ContourIndex>(last - first);
    contour.n_points = static_cast<decltype(contour.n_points)>(last - first + 1);
    contour.n_contours = 1;
    contour.points = outline->points + first;
    contour.tags = outline->tags + first;
    contour.contours = &end;
    contour.flags = outline->flags;
    first = last + 1;
    if (contour.n_points < 2) continue;
    FT_Error error = FT_Stroker_ParseOutline(stroker, &contour, 0);
    ThrowWhenOutOfMemory(error);
    if (error != 0) continue;
    FT_UInt points = 0, contours = 0;
    error = FT_Stroker_GetCounts(stroker, &points, &contours);
    ThrowWhenOutOfMemory(error);
    if (error != 0 || points == 0 || contours == 0) continue;
    FT_Outline ring{};
    error = FT_Outline_New(source.library(), points, static_cast<FT_Int>(contours), &ring);
    ThrowWhenOutOfMemory(error);
    if (error != 0) continue;
    const OutlineGuard guard{source.library(), &ring};
    ring.n_points = 0;
    ring.n_contours = 0;
    FT_Stroker_Export(stroker, &ring);
    PlacedOutline placed(source.library(), ring);
    BoundInRaster(placed);
    stroked.push_back(std::move(placed));
  }
}

}  // namespace

void StrokeLayout(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY,
                  const GlyphStroke& stroke, ARGB colour, const RasterTarget& target) {
  if (target.memory == nullptr || target.width <= 0 || target.height <= 0) return;
  if ((colour >> 24) == 0) return;
  // The pen's width is in world units: it grows and shrinks with the world's scale.
  const double scale = std::sqrt(std::fabs(world.m11 * world.m22 - world.m12 * world.m21));
  const double radius = 64.0 * 0.5 * stroke.width * scale;
  if (!(radius >= 1) || radius > 64.0 * 65536.0) return;
  auto lock = fonts::FaceLock();
  ScratchVector<PlacedOutline> outlines;
  for (const PlacedGlyph& glyph : layout.glyphs)
    if (!glyph.face->hasColourBitmaps()) LoadOutline(glyph, world, originX, originY, outlines);
  if (outlines.empty()) return;
  FT_Stroker stroker = nullptr;
  const FT_Error made = FT_Stroker_New(outlines.front().library(), &stroker);
  ThrowWhenOutOfMemory(made);
  if (made != 0) return;
  const std::unique_ptr<FT_StrokerRec_, decltype(&FT_Stroker_Done)> owned(stroker, FT_Stroker_Done);
  const double limit = std::clamp(static_cast<double>(stroke.miterLimit), 1.0, 1000.0);
  FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::llround(radius)), FT_STROKER_LINECAP_ROUND,
                 StrokerJoin(stroke.join), static_cast<FT_Fixed>(std::llround(limit * 65536.0)));
  ScratchVector<PlacedOutline> stroked;
  for (PlacedOutline& outline : outlines) StrokeContours(outline, stroker, stroked);
  DrawOutlines(stroked, world, colour, target);
}

}  // namespace qel::gdiplus

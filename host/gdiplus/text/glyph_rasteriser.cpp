// Glyph drawing: each outline's coverage comes from its shape's tiles (glyph_coverage), rasterised
// once wherever the glyph lies and kept between bands; the tiles are summed (saturating) into a
// coverage strip, so that touching glyphs leave no seams, and blended strip by strip through the
// coverage curve. Colour bitmap glyphs are decoded once (colour_glyph_images) and resampled.
#include "host/gdiplus/text/glyph_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include FT_OUTLINE_H
#include FT_BBOX_H

#include "host/gdiplus/blend.h"
#include "host/gdiplus/text/colour_glyph_images.h"
#include "host/gdiplus/text/coverage_curve.h"
#include "host/gdiplus/text/glyph_coverage.h"
#include "host/gdiplus/text/glyph_outline.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {
namespace {

constexpr int kStripRows = 32;
// Whole-pixel shifts of a target past this are off any bitmap: nothing is drawn.
constexpr long long kFarthestShift = 1LL << 40;

// Column-vector 2 x 2 matrix: x' = a x + b y, y' = c x + d y.
struct Linear {
  double a = 1, b = 0, c = 0, d = 1;
};
Linear Then(const Linear& second, const Linear& first) {  // first applied, then second
  return {second.a * first.a + second.b * first.c, second.a * first.b + second.b * first.d,
          second.c * first.a + second.d * first.c, second.c * first.b + second.d * first.d};
}
Linear WorldLinear(const AffineMatrixD& world) { return {world.m11, world.m21, world.m12, world.m22}; }

// The glyph's own turn: a quarter clockwise for sideways glyphs, nothing otherwise.
Linear Turn(const PlacedGlyph& glyph) { return glyph.sideways ? Linear{0, -1, 1, 0} : Linear{}; }

void BlendPixel(const RasterTarget& target, int x, int y, const std::uint8_t* bgr, std::uint8_t alpha) {
  if (alpha == 0) return;
  std::uint8_t* pixel = target.memory + y * target.stride + static_cast<std::ptrdiff_t>(x) * target.bytesPerPixel;
  if (target.straightAlpha) BlendOverStraight(bgr, alpha, pixel);
  else BlendOverOpaque(bgr, alpha, pixel);
}

// A placed glyph whose box meets the target: the box (target pixels), the part of it on the target,
// and the tiles of that part, fetched when first needed.
struct VisibleGlyph {
  GlyphPlace place;
  long long boxLeft = 0, boxTop = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  int firstAcross = 0, firstDown = 0, across = 0, down = 0;
  std::vector<std::shared_ptr<const GlyphTile>> tiles;

  const GlyphTile& Tile(int tileAcross, int tileDown) {
    std::shared_ptr<const GlyphTile>& tile = tiles[static_cast<std::size_t>(tileDown - firstDown) * across +
                                                   static_cast<std::size_t>(tileAcross - firstAcross)];
    if (tile == nullptr) tile = TileOf(place, tileAcross, tileDown);
    return *tile;
  }
};

// The glyph's visible part, or false when none of its box lies on the target.
bool Visible(GlyphPlace&& place, const RasterTarget& target, VisibleGlyph& visible) {
  const GlyphShape& shape = *place.shape;
  visible.boxLeft = place.wholeX + shape.left();
  visible.boxTop = place.wholeY + shape.top();
  const long long right = visible.boxLeft + shape.width(), bottom = visible.boxTop + shape.height();
  if (right <= 0 || bottom <= 0 || visible.boxLeft >= target.width || visible.boxTop >= target.height) return false;
  visible.left = static_cast<int>(std::max<long long>(visible.boxLeft, 0));
  visible.top = static_cast<int>(std::max<long long>(visible.boxTop, 0));
  visible.right = static_cast<int>(std::min<long long>(right, target.width));
  visible.bottom = static_cast<int>(std::min<long long>(bottom, target.height));
  visible.firstAcross = static_cast<int>((visible.left - visible.boxLeft) / GlyphShape::kTileColumns);
  visible.firstDown = static_cast<int>((visible.top - visible.boxTop) / GlyphShape::kTileRows);
  visible.across = static_cast<int>((visible.right - 1 - visible.boxLeft) / GlyphShape::kTileColumns) -
                   visible.firstAcross + 1;
  visible.down = static_cast<int>((visible.bottom - 1 - visible.boxTop) / GlyphShape::kTileRows) - visible.firstDown + 1;
  visible.tiles.resize(static_cast<std::size_t>(visible.across) * static_cast<std::size_t>(visible.down));
  visible.place = std::move(place);
  return true;
}

// to[i] = min(255, to[i] + from[i]) for count bytes.
void AddSaturating(std::uint8_t* to, const std::uint8_t* from, int count) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i sum = _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), sum);
  }
#endif
  for (; i < count; ++i) {
    const unsigned sum = unsigned{to[i]} + from[i];
    to[i] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
  }
}

// The columns of a coverage line that were written: [begin, end), empty when begin >= end.
struct Touched {
  int begin = 0, end = 0;
  void Add(int first, int last) {
    if (begin >= end) begin = first, end = last;
    else begin = std::min(begin, first), end = std::max(end, last);
  }
};

// Adds the glyph's coverage on target row y into line (which starts at target column lineLeft),
// saturating, and notes the columns written.
void AddRow(VisibleGlyph& glyph, int y, std::uint8_t* line, int lineLeft, Touched& touched) {
  const long long boxRow = y - glyph.boxTop;
  const int tileDown = static_cast<int>(boxRow / GlyphShape::kTileRows);
  const int tileRow = static_cast<int>(boxRow % GlyphShape::kTileRows);
  const long long first = glyph.left - glyph.boxLeft, end = glyph.right - glyph.boxLeft;  // box columns
  for (int tileAcross = glyph.firstAcross; tileAcross < glyph.firstAcross + glyph.across; ++tileAcross) {
    const GlyphTile& tile = glyph.Tile(tileAcross, tileDown);
    if (tile.empty()) continue;
    const GlyphTile::Extent extent = tile.extent(tileRow);
    if (extent.end == 0) continue;
    const long long tileLeft = static_cast<long long>(tileAcross) * GlyphShape::kTileColumns;
    const long long begin = std::max(first, tileLeft + extent.begin), stop = std::min(end, tileLeft + extent.end);
    if (begin >= stop) continue;
    const int column = static_cast<int>(glyph.boxLeft + begin - lineLeft);
    const int count = static_cast<int>(stop - begin);
    AddSaturating(line + column, tile.row(tileRow) + (begin - tileLeft), count);
    touched.Add(column, column + count);
  }
}

// Sums the glyphs' coverage strip by strip over the rows they cover and blends it; each line is
// read and cleared only over the columns written.
void DrawCoverage(std::vector<VisibleGlyph>& glyphs, const AffineMatrixD& world, ARGB colour,
                  const RasterTarget& target) {
  if (glyphs.empty()) return;
  int left = target.width, right = 0, top = target.height, bottom = 0;
  for (const VisibleGlyph& glyph : glyphs) {
    left = std::min(left, glyph.left);
    right = std::max(right, glyph.right);
    top = std::min(top, glyph.top);
    bottom = std::max(bottom, glyph.bottom);
  }
  const CoverageCurve curve(world);
  const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour >> 16)};
  const auto brushAlpha = static_cast<std::uint8_t>(colour >> 24);
  std::uint8_t alphaOf[256];
  for (int coverage = 0; coverage < 256; ++coverage)
    alphaOf[coverage] = MultiplyUnit(curve.alpha[coverage], brushAlpha);
  const int width = right - left;
  ScratchVector<std::uint8_t> strip(static_cast<std::size_t>(width) * kStripRows);
  Touched touched[kStripRows];
  for (int stripTop = top; stripTop < bottom; stripTop += kStripRows) {
    const int stripBottom = std::min(bottom, stripTop + kStripRows);
    for (VisibleGlyph& glyph : glyphs) {
      if (glyph.bottom <= stripTop || glyph.top >= stripBottom) continue;
      for (int y = std::max(glyph.top, stripTop); y < std::min(glyph.bottom, stripBottom); ++y)
        AddRow(glyph, y, strip.data() + static_cast<std::size_t>(y - stripTop) * width, left, touched[y - stripTop]);
    }
    for (int y = stripTop; y < stripBottom; ++y) {
      Touched& span = touched[y - stripTop];
      if (span.begin >= span.end) continue;
      std::uint8_t* line = strip.data() + static_cast<std::size_t>(y - stripTop) * width;
      for (int x = span.begin; x < span.end; ++x)
        if (line[x] != 0) BlendPixel(target, left + x, y, bgr, alphaOf[line[x]]);
      std::fill(line + span.begin, line + span.end, 0);
      span = Touched{};
    }
  }
}

// A coordinate of a box clamped to [low, high] before it becomes an int: a glyph far off the
// target has corners past any int.
int ClampedPixel(double value, int low, int high) {
  if (!(value > low)) return low;
  if (!(value < high)) return high;
  return static_cast<int>(value);
}

void DrawColourGlyph(const PlacedGlyph& glyph, const AffineMatrixD& world, double originX, double originY,
                     ARGB colour, const RasterTarget& target) {
  const std::shared_ptr<const ColourGlyphImage> kept = ColourGlyphImage::Of(glyph, colour);
  const ColourGlyphImage& image = *kept;
  if (image.width() == 0) return;
  // Image pixels -> layout (around the glyph origin) -> page.
  const Linear toLayout = Then(Turn(glyph), Linear{image.scale(), 0, 0, image.scale()});
  const Linear forward = Then(WorldLinear(world), toLayout);
  const double determinant = forward.a * forward.d - forward.b * forward.c;
  if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-12) return;
  const Linear inverse{forward.d / determinant, -forward.b / determinant, -forward.c / determinant,
                       forward.a / determinant};
  // The page position of image pixel (0, 0), without the world's shift.
  double cornerX, cornerY;
  {
    const Linear turn = Turn(glyph);
    const double localX =
        originX + glyph.x + turn.a * image.left() * image.scale() + turn.b * image.top() * image.scale();
    const double localY =
        originY + glyph.y + turn.c * image.left() * image.scale() + turn.d * image.top() * image.scale();
    cornerX = world.m11 * localX + world.m21 * localY;
    cornerY = world.m12 * localX + world.m22 * localY;
  }
  // The world's shift: its whole pixels on the target apart, the rest with the matrix.
  const double shiftX = static_cast<double>(target.shiftX) + world.dx;
  const double shiftY = static_cast<double>(target.shiftY) + world.dy;
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (int corner = 0; corner < 4; ++corner) {
    const double u = (corner & 1) ? image.width() : 0, v = (corner & 2) ? image.height() : 0;
    const double x = cornerX + shiftX + forward.a * u + forward.b * v;
    const double y = cornerY + shiftY + forward.c * u + forward.d * v;
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  if (!(maxX > 0 && maxY > 0 && minX < target.width && minY < target.height)) return;
  const int left = ClampedPixel(std::floor(minX), 0, target.width);
  const int right = ClampedPixel(std::ceil(maxX) + 1, 0, target.width);
  const int top = ClampedPixel(std::floor(minY), 0, target.height);
  const int bottom = ClampedPixel(std::ceil(maxY) + 1, 0, target.height);
  const auto brushAlpha = static_cast<std::uint8_t>(colour >> 24);
  auto texel = [&](int x, int y, int channel) -> double {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
    return image.texel(x, y, channel);
  };
  for (int row = top; row < bottom; ++row) {
    for (int column = left; column < right; ++column) {
      // Whole pixels first: the target's shift differs between bands by whole pixels only.
      const double px = (static_cast<double>(column - target.shiftX) + 0.5 - world.dx) - cornerX;
      const double py = (static_cast<double>(row - target.shiftY) + 0.5 - world.dy) - cornerY;
      const double u = inverse.a * px + inverse.b * py - 0.5, v = inverse.c * px + inverse.d * py - 0.5;
      if (!(u >= -1 && v >= -1 && u <= image.width() && v <= image.height())) continue;
      const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
      const double fx = u - x0, fy = v - y0;
      double sample[4];
      for (int channel = 0; channel < 4; ++channel)
        sample[channel] = (texel(x0, y0, channel) * (1 - fx) + texel(x0 + 1, y0, channel) * fx) * (1 - fy) +
                          (texel(x0, y0 + 1, channel) * (1 - fx) + texel(x0 + 1, y0 + 1, channel) * fx) * fy;
      const double alpha = sample[3];
      if (alpha < 0.5) continue;
      std::uint8_t bgr[3];
      for (int channel = 0; channel < 3; ++channel)
        bgr[channel] = static_cast<std::uint8_t>(std::clamp(std::lround(sample[channel] * 255.0 / alpha), 0L, 255L));
      BlendPixel(target, column, row, bgr,
                 MultiplyUnit(static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L)), brushAlpha));
    }
  }
}

}  // namespace

void DrawLayout(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY, ARGB colour,
                const RasterTarget& target) {
  if (target.memory == nullptr || target.width <= 0 || target.height <= 0) return;
  if ((colour >> 24) == 0) return;  // an invisible brush changes no pixel
  if (target.shiftX <= -kFarthestShift || target.shiftX >= kFarthestShift || target.shiftY <= -kFarthestShift ||
      target.shiftY >= kFarthestShift)
    return;
  auto lock = fonts::FaceLock();
  std::vector<VisibleGlyph> visible;
  ScratchVector<const PlacedGlyph*> colourGlyphs;
  for (const PlacedGlyph& glyph : layout.glyphs) {
    if (glyph.face->hasColourBitmaps()) {
      colourGlyphs.push_back(&glyph);
      continue;
    }
    GlyphPlace place;
    if (!PlaceGlyph(glyph, world, originX + glyph.x, originY + glyph.y, target.shiftX, target.shiftY, place)) continue;
    VisibleGlyph shown;
    if (Visible(std::move(place), target, shown)) visible.push_back(std::move(shown));
  }
  DrawCoverage(visible, world, colour, target);
  for (const PlacedGlyph* glyph : colourGlyphs) DrawColourGlyph(*glyph, world, originX, originY, colour, target);
}

bool InkBounds(const TextLayout& layout, const AffineMatrixD& world, double originX, double originY, InkBox& box) {
  bool any = false;
  auto lock = fonts::FaceLock();
  for (const PlacedGlyph& glyph : layout.glyphs) {
    std::unique_ptr<OwnedOutline> outline;
    if (!LoadGlyphOutline(glyph, outline)) continue;
    // Font units (y up) -> layout pixels (y down) -> page, in 26.6 with y down.
    FT_Matrix matrix;
    if (!GlyphMatrix(glyph, world, true, matrix)) continue;
    FT_Outline_Transform(outline->outline(), &matrix);
    FT_BBox outlineBox;
    FT_Outline_Get_BBox(outline->outline(), &outlineBox);
    double x = 0, y = 0;
    Apply(world, originX + glyph.x, originY + glyph.y, x, y);
    const double left = x + outlineBox.xMin / 64.0, right = x + outlineBox.xMax / 64.0;
    const double top = y + outlineBox.yMin / 64.0, bottom = y + outlineBox.yMax / 64.0;
    if (!any) {
      box = {left, top, right, bottom};
      any = true;
    } else {
      box.left = std::min(box.left, left);
      box.top = std::min(box.top, top);
      box.right = std::max(box.right, right);
      box.bottom = std::max(box.bottom, bottom);
    }
  }
  return any;
}

}  // namespace qel::gdiplus

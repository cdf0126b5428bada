// Layers of a legible mark: the shadow (fill and outline in the shadow's colour, moved, blurred),
// the outline (a pen of twice its width with round joins along the glyphs' edges), then the fill.
#include "draw/LegibleMark.h"

#include <algorithm>
#include <cmath>

#include "draw/AlphaScalingAttributes.h"
#include "draw/BlurShadow.h"
#include "draw/GdiplusOwners.h"

namespace legible_mark {

namespace {

constexpr ARGB kOpaque = 0xFF000000u;
// The rows of the page that one scratch composes (and the blur's reach above and below them).
constexpr double kStripRows = 128;

ARGB Opaque(int colour) { return kOpaque | (static_cast<ARGB>(colour) & 0x00FFFFFFu); }

// Fills the path and draws its outline on graphics, moved by (dx, dy), in one colour or two.
Status PaintLayer(GpBitmap* scratch, GpPath* path, REAL dx, REAL dy, ARGB fill, ARGB outline, REAL penWidth) {
  OwnedGraphics graphics;
  Status status = GdipGetImageGraphicsContext(scratch, graphics.receive());
  if (status != Ok) return status;
  GdipSetSmoothingMode(graphics.get(), SmoothingModeAntiAlias);
  GdipTranslateWorldTransform(graphics.get(), dx, dy, MatrixOrderPrepend);
  if (penWidth > 0) {
    OwnedPen pen;
    status = GdipCreatePen1(outline, penWidth, UnitPixel, pen.receive());
    if (status != Ok) return status;
    // Round joins keep sharp corners of the glyphs from growing spikes, and keep the outline
    // within its width of the ink on every side.
    GdipSetPenLineJoin(pen.get(), LineJoinRound);
    status = GdipDrawPath(graphics.get(), pen.get(), path);
    if (status != Ok) return status;
  }
  OwnedSolidFill brush;
  status = GdipCreateSolidFill(fill, brush.receive());
  if (status != Ok) return status;
  return GdipFillPath(graphics.get(), brush.get(), path);
}

}  // namespace

MarkLayers LayersFor(const WatermarkLegibility& legibility, ARGB brushColour) {
  MarkLayers layers;
  layers.text = kOpaque | (brushColour & 0x00FFFFFFu);
  layers.opacity = static_cast<BYTE>(brushColour >> 24);
  layers.stroke = Opaque(legibility.strokeColour);
  layers.penWidth = static_cast<REAL>(2 * legibility.strokeWidth);
  layers.hasShadow = legibility.shadow;
  layers.shadow = Opaque(legibility.shadowColour);
  layers.shadowX = static_cast<REAL>(legibility.shadowX);
  layers.shadowY = static_cast<REAL>(legibility.shadowY);
  layers.blur = legibility.shadowBlur;
  return layers;
}

RectF MarkBox(const RectF& ink, const MarkLayers& layers) {
  const double grow = layers.penWidth * 0.5;
  double left = ink.X - grow, top = ink.Y - grow;
  double right = ink.X + ink.Width + grow, bottom = ink.Y + ink.Height + grow;
  if (layers.hasShadow) {
    const double spread = grow + blur_shadow::Reach(layers.blur);
    left = std::min(left, ink.X - spread + layers.shadowX);
    top = std::min(top, ink.Y - spread + layers.shadowY);
    right = std::max(right, ink.X + ink.Width + spread + layers.shadowX);
    bottom = std::max(bottom, ink.Y + ink.Height + spread + layers.shadowY);
  }
  return RectF{static_cast<REAL>(left), static_cast<REAL>(top), static_cast<REAL>(right - left),
               static_cast<REAL>(bottom - top)};
}

Status PaintMark(GpBitmap* scratch, INT width, INT height, GpPath* path, const MarkLayers& layers, REAL dx, REAL dy) {
  if (layers.hasShadow) {
    Status status = PaintLayer(scratch, path, dx + layers.shadowX, dy + layers.shadowY, layers.shadow, layers.shadow,
                               layers.penWidth);
    if (status == Ok && layers.blur > 0) status = blur_shadow::Blur(scratch, width, height, layers.blur, layers.shadow);
    if (status != Ok) return status;
  }
  return PaintLayer(scratch, path, dx, dy, layers.text, layers.stroke, layers.penWidth);
}

Status DrawMark(GpGraphics* graphics, GpPath* path, const MarkLayers& layers, const RectF& box, double dx,
                double dy) {
  if (layers.opacity == 0) return Ok;
  RectF visible{};
  Status status = GdipGetVisibleClipBounds(graphics, &visible);
  if (status != Ok) return status;
  // The mark's whole pixels (one more around it for anti-aliasing), and those of them that show.
  const double markLeft = std::floor(box.X) - 1, markTop = std::floor(box.Y) - 1;
  const double markRight = std::ceil(box.X + box.Width) + 1, markBottom = std::ceil(box.Y + box.Height) + 1;
  const double shownLeft = std::max<double>(markLeft, std::floor(visible.X));
  const double shownTop = std::max<double>(markTop, std::floor(visible.Y));
  const double shownRight = std::min<double>(markRight, std::ceil(visible.X + visible.Width));
  const double shownBottom = std::min<double>(markBottom, std::ceil(visible.Y + visible.Height));
  if (!(shownRight > shownLeft && shownBottom > shownTop)) return Ok;
  // The scratch also holds the pixels whose blur reaches into those that show.
  const double reach = layers.hasShadow ? blur_shadow::Reach(layers.blur) : 0;
  const double left = std::max(markLeft, shownLeft - reach), right = std::min(markRight, shownRight + reach);
  if (right - left > 1 << 24) return Ok;
  OwnedImageAttributes attributes;
  status = AlphaScalingAttributes(layers.opacity / 255.0, attributes.receive());
  if (status != Ok) return status;
  // One strip of the rows that show, composed in a scratch of its own and laid on the page.
  const auto width = static_cast<INT>(right - left);
  auto drawStrip = [&](double stripTop, double stripBottom) -> Status {
    const double top = std::max(markTop, stripTop - reach), bottom = std::min(markBottom, stripBottom + reach);
    const auto height = static_cast<INT>(bottom - top);
    OwnedBitmap scratch;
    Status drawn = GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, scratch.receive());
    if (drawn != Ok) return drawn;
    drawn = PaintMark(scratch.get(), width, height, path, layers, static_cast<REAL>(dx - left),
                      static_cast<REAL>(dy - top));
    if (drawn != Ok) return drawn;
    const auto shownWidth = static_cast<REAL>(shownRight - shownLeft), rows = static_cast<REAL>(stripBottom - stripTop);
    return GdipDrawImageRectRect(graphics, scratch.get(), static_cast<REAL>(shownLeft), static_cast<REAL>(stripTop),
                                 shownWidth, rows, static_cast<REAL>(shownLeft - left),
                                 static_cast<REAL>(stripTop - top), shownWidth, rows, UnitPixel, attributes.get(),
                                 nullptr, nullptr);
  };
  // Strip by strip, so that the scratch stays small beside a band of a tall mark; strips of fewer
  // rows when memory cannot hold one (a strip that failed drew nothing, the scratch never reaching
  // the page).
  double stripRows = kStripRows;
  for (double stripTop = shownTop; stripTop < shownBottom;) {
    const double stripBottom = std::min(stripTop + stripRows, shownBottom);
    status = drawStrip(stripTop, stripBottom);
    if (status == OutOfMemory && stripRows > 1) {
      stripRows = std::max(1.0, std::floor(stripRows / 2));
      continue;
    }
    if (status != Ok) return status;
    stripTop = stripBottom;
  }
  return Ok;
}

}  // namespace legible_mark

// Layers of a legible mark: the shadow (fill and outline in the shadow's colour, moved, blurred),
// the outline (a pen of twice its width with round joins along the glyphs' edges), then the fill.
#include "draw/LegibleMark.h"

#include <algorithm>
#include <cmath>

#include "draw/BlurShadow.h"
#include "draw/GdiplusOwners.h"

namespace legible_mark {

namespace {

constexpr ARGB kOpaque = 0xFF000000u;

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

Status OpacityAttributes(BYTE opacity, GpImageAttributes** attributes) {
  const Status status = GdipCreateImageAttributes(attributes);
  if (status != Ok) return status;
  ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
  matrix.m[3][3] = static_cast<REAL>(opacity / 255.0);
  return GdipSetImageAttributesColorMatrix(*attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr,
                                           ColorMatrixFlagsDefault);
}

Status DrawMark(GpGraphics* graphics, GpPath* path, const MarkLayers& layers, const RectF& box, double dx,
                double dy) {
  if (layers.opacity == 0) return Ok;
  RectF visible{};
  Status status = GdipGetVisibleClipBounds(graphics, &visible);
  if (status != Ok) return status;
  // Whole pixels around the mark (a pixel more for anti-aliasing), cut to what is visible and the
  // rows and columns whose blur reaches into it.
  const double reach = layers.hasShadow ? blur_shadow::Reach(layers.blur) : 0;
  const double left = std::max<double>(std::floor(box.X) - 1, std::floor(visible.X) - reach);
  const double top = std::max<double>(std::floor(box.Y) - 1, std::floor(visible.Y) - reach);
  const double right = std::min<double>(std::ceil(box.X + box.Width) + 1, std::ceil(visible.X + visible.Width) + reach);
  const double bottom = std::min<double>(std::ceil(box.Y + box.Height) + 1, std::ceil(visible.Y + visible.Height) + reach);
  if (!(right > left && bottom > top)) return Ok;
  if (right - left > 1 << 24 || bottom - top > 1 << 24) return Ok;
  const auto width = static_cast<INT>(right - left), height = static_cast<INT>(bottom - top);
  OwnedBitmap scratch;
  status = GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, scratch.receive());
  if (status != Ok) return status;
  status = PaintMark(scratch.get(), width, height, path, layers, static_cast<REAL>(dx - left),
                     static_cast<REAL>(dy - top));
  if (status != Ok) return status;
  OwnedImageAttributes attributes;
  status = OpacityAttributes(layers.opacity, attributes.receive());
  if (status != Ok) return status;
  const auto w = static_cast<REAL>(width), h = static_cast<REAL>(height);
  return GdipDrawImageRectRect(graphics, scratch.get(), static_cast<REAL>(left), static_cast<REAL>(top), w, h, 0, 0, w,
                               h, UnitPixel, attributes.get(), nullptr, nullptr);
}

}  // namespace legible_mark

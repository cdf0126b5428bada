// GdipDrawDriverString and GdipMeasureDriverString over glyph indices: the glyphs are placed where
// the caller says and drawn through the same rasteriser as laid-out text.
#include <cmath>

#include "host/fonts/font_face.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/status_guard.h"
#include "host/gdiplus/text/bitmap_raster_target.h"
#include "host/gdiplus/text/glyph_rasteriser.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_objects.h"

using namespace qel::gdiplus;

namespace {

// Vertical resolution for a context with no target bitmap, or whose bitmap gives one that is not
// positive. It matters only to fonts sized in points or inches: 12 points become 12 * 96 / 72 = 16
// pixels.
constexpr double kDefaultDpi = 96.0;

// The glyphs at their positions; false when the call is not one this stand-in serves.
Status PlaceGlyphs(GpGraphics* graphics, const UINT16* text, INT length, const GpFont* font,
                   const PointF* positions, INT flags, const GpMatrix* matrix, GraphicsObject*& found,
                   TextLayout& layout, double& ascent, double& descent) {
  // Both pointers must be set even when length is 0, which is otherwise accepted and places no
  // glyphs. A negative length is refused, not taken to mean terminated text.
  if (text == nullptr || positions == nullptr || length < 0) return InvalidParameter;
  if ((flags & (DriverStringOptionsCmapLookup | DriverStringOptionsVertical)) != 0 || matrix != nullptr)
    return NotImplemented;
  found = FindGraphics(graphics);
  const FontObject* fontObject = FindFont(font);
  if (found == nullptr || fontObject == nullptr || !fontObject->face) return InvalidParameter;
  const double dpi = found->target != nullptr ? found->target->dpiY : kDefaultDpi;
  const double pixelEm = PixelEmSize(*fontObject, dpi > 0 ? dpi : kDefaultDpi);
  // Written as a negated comparison so that a NaN em is refused along with zero and negative ones.
  if (!(pixelEm > 0) || !std::isfinite(pixelEm)) return InvalidParameter;
  const qel::fonts::FacePtr& face = fontObject->face;
  // Pixels per design unit. With an em of 16 pixels and 2048 units to the em it is 0.0078125, so
  // an ascent of 1900 units becomes about 14.8 pixels.
  const double scale = pixelEm / face->unitsPerEm();
  ascent = face->ascent() * scale;
  descent = face->descent() * scale;
  layout.glyphs.reserve(static_cast<std::size_t>(length));
  // Held until the function returns, and so across the advance lookups on the face's shaper in the
  // loop.
  const auto lock = qel::fonts::FaceLock();
  // With realized advances only the first position is taken; each glyph follows the one before.
  const bool realized = (flags & DriverStringOptionsRealizedAdvance) != 0;
  // The pen's x after the latest glyph. The test keeps empty text from reading positions[0].
  double end = length > 0 ? positions[0].X : 0;
  for (INT i = 0; i < length; ++i) {
    PlacedGlyph placed;
    placed.face = face;
    placed.glyph = text[i];
    placed.x = realized ? end : positions[i].X;
    placed.y = realized ? positions[0].Y : positions[i].Y;
    placed.pixelsPerUnit = scale;
    // The outline is emboldened or slanted only when the matched face lacks the style itself;
    // otherwise the effect would be applied twice.
    placed.embolden = (fontObject->style & FontStyleBold) != 0 && !face->isBold();
    placed.slant = (fontObject->style & FontStyleItalic) != 0 && !face->isItalic();
    layout.glyphs.push_back(placed);
    end = placed.x + hb_font_get_glyph_h_advance(face->shaper(), text[i]) * scale;
  }
  // From the first origin to the end of the last glyph's advance. With realized advances of 8 and
  // 6 pixels from x = 10, the glyphs stand at 10 and 18, end is 24 and the width 14.
  layout.width = length > 0 ? end - positions[0].X : 0;
  layout.height = ascent + descent;
  layout.lines = length > 0 ? 1 : 0;
  layout.codeUnits = static_cast<std::size_t>(length);
  return Ok;
}

}  // namespace

Status GdipMeasureDriverString(GpGraphics* graphics, const UINT16* text, INT length, const GpFont* font,
                               const PointF* positions, INT flags, const GpMatrix* matrix, RectF* boundingBox) {
  return StatusOf([&]() -> Status {
    if (boundingBox == nullptr) return InvalidParameter;
    GraphicsObject* found = nullptr;
    TextLayout layout;
    double ascent = 0, descent = 0;
    const Status status = PlaceGlyphs(graphics, text, length, font, positions, flags, matrix, found, layout, ascent,
                                      descent);
    if (status != Ok) return status;
    // Positions lie on the baseline, so the box starts one ascent above the first: y = 50, ascent
    // 15 and descent 4 give a top of 35 and a height of 19. Empty text gives a box of no width at
    // x = 0.
    const double x = length > 0 ? positions[0].X : 0, y = length > 0 ? positions[0].Y : 0;
    *boundingBox = RectF{static_cast<REAL>(x), static_cast<REAL>(y - ascent), static_cast<REAL>(layout.width),
                         static_cast<REAL>(layout.height)};
    return Ok;
  });
}

Status GdipDrawDriverString(GpGraphics* graphics, const UINT16* text, INT length, const GpFont* font,
                            const GpBrush* brush, const PointF* positions, INT flags, const GpMatrix* matrix) {
  return StatusOf([&]() -> Status {
    const SolidFillObject* fill = FindSolidFill(brush);
    if (fill == nullptr) return InvalidParameter;
    GraphicsObject* found = nullptr;
    TextLayout layout;
    double ascent = 0, descent = 0;
    const Status status = PlaceGlyphs(graphics, text, length, font, positions, flags, matrix, found, layout, ascent,
                                      descent);
    if (status != Ok) return status;
    BitmapObject* bitmap = found->target;
    // Measuring works without a bitmap, but drawing needs one.
    if (bitmap == nullptr) return InvalidParameter;
    RasterTarget target = RasterTargetOf(*bitmap);
    if (target.bytesPerPixel == 0) return NotImplemented;
    // The shift must be set before drawing, because worldRest leaves those whole pixels out. A
    // shift too far to reach any bitmap counts as success with nothing drawn.
    if (!ShiftByWorld(*found, target)) return Ok;
    // The origin is 0, 0 because each glyph already carries the caller's position.
    DrawLayout(layout, found->worldRest, 0, 0, fill->colour, target);
    return Ok;
  });
}

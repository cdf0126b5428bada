// GdipMeasureString and GdipDrawString: both lay the text out the same way, so the measured box is
// exactly the box that drawing fills from the layout rectangle's corner.
#include <cmath>
#include <memory>

#include "host/fonts/unicode_text.h"
#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/text/bitmap_raster_target.h"
#include "host/gdiplus/text/glyph_rasteriser.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_layout_cache.h"
#include "host/gdiplus/text/text_objects.h"
#include "host/gdiplus/status_guard.h"

using namespace qel::gdiplus;

namespace {

// Turns a graphics handle, font and text into a shared layout, then either reports its size or
// blends it into the graphics' bitmap. Prepare resolves the handles, works out the em size in
// pixels and fetches the layout from the cache; both entry points must see Ok from it before they
// read its result. Measuring stops at the layout's numbers, while drawing goes on to build a
// raster target and split off the world's whole-pixel shift.
constexpr double kDefaultDpi = 96.0;

// Expects a length of -1 or more, which Prepare checks first. With "abc", -1 scans to the
// terminator and gives 3, while 2 is taken as it stands.
std::size_t LengthOf(const WCHAR* text, INT length) {
  if (length >= 0) return static_cast<std::size_t>(length);
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The graphics pointer is borrowed, while the layout is a shared reference that keeps it alive for
// the whole call.
struct Prepared {
  GraphicsObject* graphics = nullptr;
  std::shared_ptr<const TextLayout> layout;
};

Status Prepare(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const RectF* layoutRect,
               const GpStringFormat* format, Prepared& prepared) {
  // Must come before LengthOf, which reads any negative length as a request to scan for the
  // terminator.
  if (text == nullptr || layoutRect == nullptr || length < -1) return InvalidParameter;
  prepared.graphics = FindGraphics(graphics);
  FontObject* fontObject = FindFont(font);
  if (prepared.graphics == nullptr || fontObject == nullptr || !fontObject->face) return InvalidParameter;
  const StringFormatObject* formatObject = format != nullptr ? FindStringFormat(format) : nullptr;
  if (format != nullptr && formatObject == nullptr) return InvalidParameter;
  // A graphics without a bitmap can still be measured, at 96 dpi; the same value replaces a
  // resolution that is zero, negative or NaN.
  const double dpi = prepared.graphics->target != nullptr ? prepared.graphics->target->dpiY : kDefaultDpi;
  LayoutFont layoutFont;
  layoutFont.face = fontObject->face;
  layoutFont.pixelEm = PixelEmSize(*fontObject, dpi > 0 ? dpi : kDefaultDpi);
  layoutFont.bold = (fontObject->style & FontStyleBold) != 0;
  layoutFont.italic = (fontObject->style & FontStyleItalic) != 0;
  // The negated comparison also catches NaN, which a plain "<= 0" test would let through to the
  // layout.
  if (!(layoutFont.pixelEm > 0) || !std::isfinite(layoutFont.pixelEm)) return InvalidParameter;
  const bool vertical = formatObject != nullptr && (formatObject->flags & StringFormatFlagsDirectionVertical) != 0;
  prepared.layout = CachedLayout(text, LengthOf(text, length), layoutFont, vertical);
  return Ok;
}

}  // namespace

Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled) {
  return StatusOf([&]() -> Status {
    if (boundingBox == nullptr) return InvalidParameter;
    Prepared prepared;
    const Status status = Prepare(graphics, text, length, font, layoutRect, format, prepared);
    if (status != Ok) return status;
    // Just the rectangle's corner is used: its width and height neither wrap the text nor limit
    // the reported box.
    boundingBox->X = layoutRect->X;
    boundingBox->Y = layoutRect->Y;
    boundingBox->Width = static_cast<REAL>(prepared.layout->width);
    boundingBox->Height = static_cast<REAL>(prepared.layout->height);
    if (codepointsFitted != nullptr) *codepointsFitted = static_cast<INT>(prepared.layout->codeUnits);
    if (linesFilled != nullptr) *linesFilled = prepared.layout->lines;
    return Ok;
  });
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
  return StatusOf([&]() -> Status {
    const SolidFillObject* fill = FindSolidFill(brush);
    if (fill == nullptr) return InvalidParameter;
    Prepared prepared;
    const Status status = Prepare(graphics, text, length, font, layoutRect, format, prepared);
    if (status != Ok) return status;
    BitmapObject* bitmap = prepared.graphics->target;
    // Prepare accepts a graphics with no bitmap, so the pointer has to be tested here before it is
    // dereferenced.
    if (bitmap == nullptr) return InvalidParameter;
    RasterTarget target = RasterTargetOf(*bitmap);
    if (target.bytesPerPixel == 0) return NotImplemented;
    // The target carries the whole-pixel shift and worldRest the remainder, so the two belong
    // together in DrawLayout. A false result ends the call with Ok and nothing drawn.
    if (!ShiftByWorld(*prepared.graphics, target)) return Ok;
    DrawLayout(*prepared.layout, prepared.graphics->worldRest, layoutRect->X, layoutRect->Y, fill->colour, target);
    return Ok;
  });
}

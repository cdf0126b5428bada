// DrawTextWatermark: string format, vertical faces, the primary font through GDI, the font fallback,
// the brush, the measured box, the shift and turn of the world transform, and the drawing.
#include "draw/DrawTextWatermark.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "draw/DrawPlacedText.h"
#include "draw/DrawTextRuns.h"
#include "draw/FindFallbackFont.h"
#include "draw/FontRuns.h"
#include "draw/GdiOwners.h"
#include "draw/GdiplusOwners.h"
#include "host/win/kernel.h"


namespace {

using namespace text_watermark;

// The fallback font object: GDI+'s allocator holds it, the font inside it may stay empty.
struct FallbackFont {
  OwnedFont font;
};

// Destroys a fallback font object and gives its memory back to GDI+'s allocator.
struct FreeFallbackFont {
  void operator()(FallbackFont* fallback) const {
    fallback->~FallbackFont();
    GdipFree(fallback);
  }
};
using OwnedFallbackFont = std::unique_ptr<FallbackFont, FreeFallbackFont>;

// Makes the fallback font from the face name, with the primary font's pixel em so that a fallback
// face has the size the script asked for on any band resolution.
Status MakeFallbackFont(FallbackFont& fallback, const WCHAR (&faceName)[LF_FACESIZE], REAL pixelEm, int style) {
  WCHAR name[LF_FACESIZE + 1] = {};
  std::memcpy(name, faceName, sizeof faceName);
  OwnedFontFamily named;
  GpFontFamily* family = nullptr;  // the named family, or the generic one, which is not ours to delete
  const Status found = GdipCreateFontFamilyFromName(name, nullptr, named.receive());
  // The generic family stands in for a face that is not installed, not for one memory could not hold.
  if (found == OutOfMemory) return OutOfMemory;
  if (found == Ok) family = named.get();
  else if (GdipGetGenericFontFamilySansSerif(&family) != Ok) family = nullptr;
  if (family == nullptr) return Ok;
  Status status = GdipCreateFont(family, pixelEm, style, UnitPixel, fallback.font.receive());
  if (status != Ok && status != OutOfMemory) {
    GpFontFamily* generic = nullptr;
    status = GdipGetGenericFontFamilySansSerif(&generic);
    if (status == Ok) status = GdipCreateFont(generic, pixelEm, style, UnitPixel, fallback.font.receive());
  }
  return status;
}

// A logical font of a filled-in request, and its description, fail to be made only when memory runs
// out: the screen's font would then be drawn in place of the one asked for.
Status MakePrimaryFont(const LOGFONTW& requested, OwnedFont& primary) {
  const OwnedFontHandle gdiFont(CreateFontIndirectW(&requested));
  if (gdiFont.get() == nullptr) return OutOfMemory;
  const ScreenContext screen;
  LOGFONTA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  if (GetObjectA(ToGdiObject(gdiFont.get()), sizeof(LOGFONTA), &ansi) == 0) return OutOfMemory;
  return GdipCreateFontFromLogfontA(screen.get(), &ansi, primary.receive());
}

}  // namespace

DrawOutcome DrawTextWatermark(const WatermarkSettings* settings, GpGraphics* graphics, int resolution,
                              float pageWidth, float pageHeight) {
  OwnedStringFormat format;
  if (GdipCreateStringFormat(0, LANG_NEUTRAL, format.receive()) == OutOfMemory) return DrawOutcome::kNoMemory;
  GdipSetStringFormatAlign(format.get(), StringAlignmentNear);

  bool vertical = false;
  // The face name is read in place (past its "@"), so that nothing here needs memory.
  const WCHAR* faceToUse = settings->faceName.c_str();
  if (!settings->faceName.empty()) {
    const WCHAR first[2] = {settings->faceName[0], 0};
    const WCHAR verticalMark[2] = {'@', 0};
    if (StrCmpW(first, verticalMark) == 0) {
      faceToUse = settings->faceName.c_str() + 1;
      INT flags = 0;
      GdipGetStringFormatFlags(format.get(), &flags);
      GdipSetStringFormatFlags(format.get(), flags | StringFormatFlagsDirectionVertical);
      vertical = true;
    }
  }

  const int style = EffectiveStyle(settings->style);
  const LOGFONTW requested = RequestedLogicalFont(settings->size, resolution, settings->angle, style, faceToUse);
  OwnedFont primary;
  if (MakePrimaryFont(requested, primary) == OutOfMemory) return DrawOutcome::kNoMemory;

  LOGFONTW drawing;
  std::memset(&drawing, 0, sizeof drawing);
  if (GdipGetLogFontW(primary.get(), graphics, &drawing) == OutOfMemory) return DrawOutcome::kNoMemory;

  GpFont* drawingFont = primary.get();
  OwnedFallbackFont fallback;
  bool outOfMemory = false;
  const LOGFONTW asked = drawing;
  const bool covered = FindFallbackFont(drawing, settings->text, &outOfMemory);
  if (outOfMemory) return DrawOutcome::kNoMemory;
  if (!covered) {
    void* memory = GdipAlloc(sizeof(FallbackFont));
    if (memory == nullptr) return DrawOutcome::kNoMemory;
    fallback.reset(new (memory) FallbackFont{});
    const auto pixelEm = static_cast<REAL>(std::llabs(static_cast<long long>(requested.lfHeight)));
    if (MakeFallbackFont(*fallback, drawing.lfFaceName, pixelEm, style) == OutOfMemory) return DrawOutcome::kNoMemory;
    drawingFont = fallback->font.get();
  }

  // The one face the fallback gave lacks some of the text too: the text goes in runs of faces.
  bool useRuns = false;
  TextRunsRequest runs;
  if (!covered && !vertical) {
    const bool pairs = StringsSetPairs(graphics, drawingFont, format.get(), settings->text, &outOfMemory);
    if (outOfMemory) return DrawOutcome::kNoMemory;
    const bool whole =
        font_runs::FaceCoversText(drawing, settings->text, 0, settings->text.size(), pairs, &outOfMemory);
    if (outOfMemory) return DrawOutcome::kNoMemory;
    useRuns = !whole;
    runs.text = &settings->text;
    runs.requested = asked;
    runs.pixelEm = static_cast<REAL>(std::llabs(static_cast<long long>(requested.lfHeight)));
    runs.style = style;
    runs.format = format.get();
    runs.angle = LayoutAngle(settings->angle, vertical);
    runs.stringsSetPairs = pairs;
    runs.measuring = graphics;
  }

  // Placement, relative sizes, tiling and the legibility keys go by the text's ink box.
  if (settings->placement.placesByInk() || settings->legibility.any()) {
    const TextAlignment alignment = settings->legibility.alignment;
    if (alignment == TextAlignment::Center) GdipSetStringFormatAlign(format.get(), StringAlignmentCenter);
    if (alignment == TextAlignment::Right) GdipSetStringFormatAlign(format.get(), StringAlignmentFar);
    PlacedTextRequest request;
    request.font = drawingFont;
    request.pixelEm = static_cast<REAL>(std::llabs(static_cast<long long>(requested.lfHeight)));
    request.format = format.get();
    request.colour = BrushColour(settings->colour, settings->alpha);
    request.angle = LayoutAngle(settings->angle, vertical);
    request.runs = useRuns ? &runs : nullptr;
    return DrawPlacedText(settings, graphics, request, pageWidth, pageHeight);
  }

  OwnedSolidFill brush;
  if (GdipCreateSolidFill(BrushColour(settings->colour, settings->alpha), brush.receive()) == OutOfMemory)
    return DrawOutcome::kNoMemory;

  if (useRuns) {
    runs.brush = brush.get();
    return DrawTextRuns(graphics, runs, pageWidth, pageHeight);
  }

  const RectF layout{0, 0, 0, 0};
  RectF textBox{0, 0, 0, 0};
  if (GdipMeasureString(graphics, settings->text.c_str(), -1, drawingFont, &layout, format.get(), &textBox, nullptr,
                        nullptr) == OutOfMemory) {
    return DrawOutcome::kNoMemory;
  }

  const Halves halves = HalvesOf(textBox);
  const int angle = LayoutAngle(settings->angle, vertical);
  const Shift shift = ShiftFor(pageWidth, pageHeight, halves, angle);
  GdipTranslateWorldTransform(graphics, static_cast<REAL>(shift.x), static_cast<REAL>(shift.y), MatrixOrderPrepend);
  GdipRotateWorldTransform(graphics, static_cast<REAL>(angle), MatrixOrderPrepend);

  const Status drawn =
      GdipDrawString(graphics, settings->text.c_str(), -1, drawingFont, &layout, format.get(), brush.get());
  if (drawn == Ok) return DrawOutcome::kDrawn;
  return drawn == OutOfMemory ? DrawOutcome::kNoMemory : DrawOutcome::kLeftOut;
}

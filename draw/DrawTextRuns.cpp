// DrawTextRuns: a run's advance is the width of the run written twice less its width once, which
// leaves out the padding that measuring adds at both ends; its baseline lies at the family's cell
// ascent below the top of its line.
#include "draw/DrawTextRuns.h"

#include <algorithm>
#include <new>
#include <vector>

#include "draw/DrawTextWatermark.h"
#include "draw/FontRuns.h"
#include "draw/GdiplusOwners.h"

namespace {

struct PlacedRun {
  std::size_t start = 0;
  std::size_t length = 0;
  OwnedFont font;
  REAL x = 0;       // from the line's start
  REAL ascent = 0;  // of the run's face at the em
};

struct Line {
  std::vector<PlacedRun> runs;
  REAL width = 0;
  REAL height = 0;
  REAL ascent = 0;  // the largest of its runs'
};

Status MakeRunFont(const WCHAR (&face)[LF_FACESIZE], REAL pixelEm, int style, OwnedFont& font, REAL& ascent) {
  WCHAR name[LF_FACESIZE + 1] = {};
  std::copy(face, face + LF_FACESIZE, name);
  OwnedFontFamily family;
  Status status = GdipCreateFontFamilyFromName(name, nullptr, family.receive());
  if (status != Ok) return status;
  status = GdipCreateFont(family.get(), pixelEm, style, UnitPixel, font.receive());
  if (status != Ok) return status;
  UINT16 cellAscent = 0, emHeight = 0;
  status = GdipGetCellAscent(family.get(), style, &cellAscent);
  if (status == Ok) status = GdipGetEmHeight(family.get(), style, &emHeight);
  if (status != Ok) return status;
  ascent = emHeight == 0 ? 0 : pixelEm * static_cast<REAL>(cellAscent) / static_cast<REAL>(emHeight);
  return Ok;
}

Status Measure(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
               const GpStringFormat* format, RectF& box) {
  const RectF layout{0, 0, 0, 0};
  box = RectF{0, 0, 0, 0};
  return GdipMeasureString(graphics, text, length, font, &layout, format, &box, nullptr, nullptr);
}

// The runs of text[start, end) with their fonts, places and the line's size; padding is the
// measured width less the advance of the line's first run.
Status LayOutLine(GpGraphics* graphics, const TextRunsRequest& request, std::size_t start, std::size_t end,
                  Line& line, REAL& padding) {
  const WideString& text = *request.text;
  std::vector<font_runs::FaceRun> runs;
  bool outOfMemory = false;
  if (!font_runs::FaceRunsFor(request.requested, text, start, end, runs, &outOfMemory)) return OutOfMemory;
  if (runs.empty()) {
    // An empty line is as high as a space in the requested face.
    font_runs::FaceRun space;
    std::copy(request.requested.lfFaceName, request.requested.lfFaceName + LF_FACESIZE, space.face);
    OwnedFont font;
    REAL ascent = 0;
    Status status = MakeRunFont(space.face, request.pixelEm, request.style, font, ascent);
    RectF box{};
    const WCHAR blank[2] = {' ', 0};
    if (status == Ok) status = Measure(graphics, blank, 1, font.get(), request.format, box);
    line.height = box.Height;
    return status;
  }
  REAL x = 0;
  for (const font_runs::FaceRun& run : runs) {
    PlacedRun placed;
    placed.start = run.start;
    placed.length = run.length;
    Status status = MakeRunFont(run.face, request.pixelEm, request.style, placed.font, placed.ascent);
    if (status != Ok) return status;
    const WideString once(text, run.start, run.length);
    const WideString twice = once + once;
    RectF single{}, doubled{};
    status = Measure(graphics, once.c_str(), static_cast<INT>(once.size()), placed.font.get(), request.format, single);
    if (status == Ok)
      status = Measure(graphics, twice.c_str(), static_cast<INT>(twice.size()), placed.font.get(), request.format,
                       doubled);
    if (status != Ok) return status;
    const REAL advance = std::max<REAL>(0, doubled.Width - single.Width);
    if (line.runs.empty()) padding = std::max<REAL>(0, single.Width - advance);
    placed.x = x;
    x += advance;
    line.height = std::max(line.height, single.Height);
    line.ascent = std::max(line.ascent, placed.ascent);
    line.runs.push_back(std::move(placed));
  }
  line.width = x;
  return Ok;
}

}  // namespace

DrawOutcome DrawTextRuns(GpGraphics* graphics, const TextRunsRequest& request, float pageWidth, float pageHeight) {
  try {
    const WideString& text = *request.text;
    std::vector<Line> lines;
    REAL padding = 0, width = 0, height = 0;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find(static_cast<WCHAR>('\n'), start);
      if (end == WideString::npos) end = text.size();
      const std::size_t contentEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
      Line line;
      REAL linePadding = 0;
      const Status status = LayOutLine(graphics, request, start, contentEnd, line, linePadding);
      if (status == OutOfMemory) return DrawOutcome::kNoMemory;
      if (status != Ok) return DrawOutcome::kLeftOut;
      padding = std::max(padding, linePadding);
      width = std::max(width, line.width);
      height += line.height;
      lines.push_back(std::move(line));
      start = end + 1;
    }

    // The whole text's box, as one measured string would have it, is what the centring goes by.
    const RectF textBox{0, 0, width + padding, height};
    const text_watermark::Halves halves = text_watermark::HalvesOf(textBox);
    const text_watermark::Shift shift = text_watermark::ShiftFor(pageWidth, pageHeight, halves, request.angle);
    GdipTranslateWorldTransform(graphics, static_cast<REAL>(shift.x), static_cast<REAL>(shift.y), MatrixOrderPrepend);
    GdipRotateWorldTransform(graphics, static_cast<REAL>(request.angle), MatrixOrderPrepend);

    REAL top = 0;
    for (const Line& line : lines) {
      for (const PlacedRun& run : line.runs) {
        const RectF layout{run.x, top + line.ascent - run.ascent, 0, 0};
        const Status status = GdipDrawString(graphics, text.c_str() + run.start, static_cast<INT>(run.length),
                                             run.font.get(), &layout, request.format, request.brush);
        if (status == OutOfMemory) return DrawOutcome::kNoMemory;
        if (status != Ok) return DrawOutcome::kLeftOut;
      }
      top += line.height;
    }
    return DrawOutcome::kDrawn;
  } catch (const std::bad_alloc&) {
    return DrawOutcome::kNoMemory;
  }
}

// DrawTextRuns: a run's advance is the width of the run written twice less its width once, which
// leaves out the padding that measuring adds at both ends; its baseline lies at the family's cell
// ascent below the top of its line. A run of glyphs (characters past 16 bits) is drawn glyph by
// glyph at the advances measured for each, past the padding that a string would have.
#include "draw/DrawTextRuns.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "draw/TextWatermarkArithmetic.h"
#include "draw/FontCharacterMap.h"
#include "draw/GdiOwners.h"
#include "draw/TextClusters.h"
#include "draw/FontRuns.h"
#include "draw/GdiplusOwners.h"

namespace {

struct PlacedRun {
  std::size_t start = 0;
  std::size_t length = 0;
  OwnedFont font;
  REAL x = 0;       // from the line's start
  REAL ascent = 0;  // of the run's face at the em
  std::vector<UINT16> glyphs;     // a run drawn by its glyphs: them,
  std::vector<REAL> glyphStarts;  // and where each starts from the run's start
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

// The glyphs of a run of characters past 16 bits in its face, their advance (from the face's own
// metrics: the platform's measure of a glyph string need not hold them) and their height.
Status GlyphsOfRun(GpGraphics* graphics, const TextRunsRequest& request, const font_runs::FaceRun& run,
                   PlacedRun& placed, REAL& advance, REAL& height) {
  LOGFONTW logical = request.requested;
  std::copy(run.face, run.face + LF_FACESIZE, logical.lfFaceName);
  FontCharacterMap map;
  {
    const MemoryContext context;
    const OwnedFontHandle font(CreateFontIndirectW(&logical));
    if (context.get() == nullptr || font.get() == nullptr) return OutOfMemory;
    const SelectedObject selection(context.get(), ToGdiObject(font.get()));
    map = FontCharacterMap::Read(context.get());
  }
  const WideString& text = *request.text;
  const std::size_t end = run.start + run.length;
  for (std::size_t index = run.start; index < end;) {
    std::size_t units = 1;
    const char32_t codePoint = text_clusters::CodePointAt(text, index, end, units);
    index += units;
    if (!text_clusters::IsDefaultIgnorable(codePoint)) placed.glyphs.push_back(map.GlyphOf(codePoint));
  }
  advance = height = 0;
  for (const UINT16 glyph : placed.glyphs) {
    placed.glyphStarts.push_back(advance);
    advance += static_cast<REAL>(map.AdvanceOf(glyph, request.pixelEm));
  }
  if (placed.glyphs.empty()) return Ok;
  const std::vector<PointF> origins(placed.glyphs.size(), PointF{0, 0});
  RectF box{};
  const Status status = GdipMeasureDriverString(graphics, placed.glyphs.data(), static_cast<INT>(placed.glyphs.size()),
                                                placed.font.get(), origins.data(), 0, nullptr, &box);
  height = box.Height;
  return status;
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
  if (!font_runs::FaceRunsFor(request.requested, text, start, end, request.stringsSetPairs, runs, &outOfMemory))
    return OutOfMemory;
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
    if (run.byGlyphs) {
      REAL advance = 0, height = 0;
      status = GlyphsOfRun(graphics, request, run, placed, advance, height);
      if (status != Ok) return status;
      placed.x = x;
      x += advance;
      line.height = std::max(line.height, height);
      line.ascent = std::max(line.ascent, placed.ascent);
      line.runs.push_back(std::move(placed));
      continue;
    }
    const WideString once(text, run.start, run.length);
    const WideString twice = once + once;
    RectF single{}, doubled{};
    status = Measure(graphics, once.c_str(), static_cast<INT>(once.size()), placed.font.get(), request.format, single);
    if (status == Ok)
      status = Measure(graphics, twice.c_str(), static_cast<INT>(twice.size()), placed.font.get(), request.format,
                       doubled);
    if (status != Ok) return status;
    const REAL advance = std::max<REAL>(0, doubled.Width - single.Width);
    if (padding == 0) padding = std::max<REAL>(0, single.Width - advance);
    placed.x = x;
    x += advance;
    line.height = std::max(line.height, single.Height);
    line.ascent = std::max(line.ascent, placed.ascent);
    line.runs.push_back(std::move(placed));
  }
  line.width = x;
  return Ok;
}

// The advance of a string in font: measured twice over less once, which leaves out the padding.
Status AdvanceOf(GpGraphics* graphics, const WideString& once, const GpFont* font, const GpStringFormat* format,
                 REAL& advance) {
  const WideString twice = once + once;
  RectF single{}, doubled{};
  Status status = Measure(graphics, once.c_str(), static_cast<INT>(once.size()), font, format, single);
  if (status == Ok) status = Measure(graphics, twice.c_str(), static_cast<INT>(twice.size()), font, format, doubled);
  advance = doubled.Width - single.Width;
  return status;
}

// The lines of the text laid out at the request's em, with the largest padding and the box.
Status LayOutLines(GpGraphics* graphics, const TextRunsRequest& request, std::vector<Line>& lines, REAL& padding,
                   REAL& width, REAL& height) {
  const WideString& text = *request.text;
  padding = width = height = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(static_cast<WCHAR>('\n'), start);
    if (end == WideString::npos) end = text.size();
    const std::size_t contentEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
    Line line;
    REAL linePadding = 0;
    const Status status = LayOutLine(graphics, request, start, contentEnd, line, linePadding);
    if (status != Ok) return status;
    padding = std::max(padding, linePadding);
    width = std::max(width, line.width);
    height += line.height;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return Ok;
}

}  // namespace

bool StringsSetPairs(GpGraphics* graphics, const GpFont* font, const GpStringFormat* format, const WideString& text,
                     bool* outOfMemory) {
  try {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] < 0xD800 || text[i] > 0xDBFF || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) continue;
      REAL pair = 0, high = 0, low = 0;
      Status status = AdvanceOf(graphics, text.substr(i, 2), font, format, pair);
      if (status == Ok) status = AdvanceOf(graphics, text.substr(i, 1), font, format, high);
      if (status == Ok) status = AdvanceOf(graphics, text.substr(i + 1, 1), font, format, low);
      if (status == OutOfMemory) *outOfMemory = true;
      return status == Ok && std::fabs(pair - (high + low)) > 0.5f;
    }
    return true;
  } catch (const std::bad_alloc&) {
    *outOfMemory = true;
    return false;
  }
}

Status AddTextRunsToPath(const TextRunsRequest& request, REAL em, float alignment, double lineStep, GpPath* path) {
  try {
    TextRunsRequest atEm = request;
    atEm.pixelEm = em;
    std::vector<Line> lines;
    REAL padding = 0, width = 0, height = 0;
    Status status = LayOutLines(request.measuring, atEm, lines, padding, width, height);
    if (status != Ok) return status;
    // The runs are placed here, so each is laid out from its own corner.
    OwnedStringFormat fromCorner;
    status = GdipCreateStringFormat(0, LANG_NEUTRAL, fromCorner.receive());
    if (status != Ok) return status;
    REAL top = 0;
    for (const Line& line : lines) {
      const REAL shift = (width - line.width) * alignment;
      for (const PlacedRun& run : line.runs) {
        OwnedFontFamily family;
        INT style = 0;
        status = GdipGetFamily(run.font.get(), family.receive());
        if (status == Ok) status = GdipGetFontStyle(run.font.get(), &style);
        if (status != Ok) return status;
        const RectF layout{shift + run.x, top + line.ascent - run.ascent, 0, 0};
        status = GdipAddPathString(path, request.text->c_str() + run.start, static_cast<INT>(run.length), family.get(),
                                   style, em, &layout, fromCorner.get());
        if (status != Ok) return status;
      }
      top += lineStep > 0 ? static_cast<REAL>(lineStep) : line.height;
    }
    return Ok;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}

DrawOutcome DrawTextRuns(GpGraphics* graphics, const TextRunsRequest& request, float pageWidth, float pageHeight) {
  try {
    const WideString& text = *request.text;
    std::vector<Line> lines;
    REAL padding = 0, width = 0, height = 0;
    const Status laidOut = LayOutLines(graphics, request, lines, padding, width, height);
    if (laidOut == OutOfMemory) return DrawOutcome::kNoMemory;
    if (laidOut != Ok) return DrawOutcome::kLeftOut;

    // The whole text's box, as one measured string would have it, is what the centring goes by.
    const RectF textBox{0, 0, width + padding, height};
    const text_watermark::Halves halves = text_watermark::HalvesOf(textBox);
    const text_watermark::Shift shift = text_watermark::ShiftFor(pageWidth, pageHeight, halves, request.angle);
    GdipTranslateWorldTransform(graphics, static_cast<REAL>(shift.x), static_cast<REAL>(shift.y), MatrixOrderPrepend);
    GdipRotateWorldTransform(graphics, static_cast<REAL>(request.angle), MatrixOrderPrepend);

    REAL top = 0;
    for (const Line& line : lines) {
      for (const PlacedRun& run : line.runs) {
        if (!run.glyphs.empty()) {
          std::vector<PointF> origins;
          for (const REAL start : run.glyphStarts)
            origins.push_back(PointF{run.x + padding * 0.5f + start, top + line.ascent});
          const Status status = GdipDrawDriverString(graphics, run.glyphs.data(), static_cast<INT>(run.glyphs.size()),
                                                     run.font.get(), request.brush, origins.data(), 0, nullptr);
          if (status == OutOfMemory) return DrawOutcome::kNoMemory;
          if (status != Ok) return DrawOutcome::kLeftOut;
          continue;
        }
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

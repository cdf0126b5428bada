// Shaping a mark's text with HarfBuzz, each run in the face that covers it.
#include "engine/pdf/shaped_text.h"

#include <algorithm>

#include "host/fonts/font_matching.h"
#include "host/fonts/unicode_text.h"

namespace qel::engine::pdf {
namespace {

// Characters that belong to the one before them and so stay in its face: marks, joiners and
// variation selectors.
bool JoinsPrevious(std::uint32_t codePoint) {
  // The zero width joiner U+200D is a format character, so a joined emoji sequence is not broken
  // at the joiner; the character after it gets its face in the usual way.
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), codePoint)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT: return true;
    default: return (codePoint >= 0xFE00 && codePoint <= 0xFE0F) || (codePoint >= 0xE0100 && codePoint <= 0xE01EF);
  }
}

bool IsSpace(std::uint32_t codePoint) {
  return hb_unicode_general_category(hb_unicode_funcs_get_default(), codePoint) ==
         HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR;
}

// The direction HarfBuzz guesses for characters start to end of a line.
hb_direction_t DirectionOf(const std::vector<std::uint32_t>& line, std::size_t start, std::size_t end) {
  // HarfBuzz takes the direction from the first character with a script of its own. Digits and
  // spaces have none, so a stretch of these alone comes out left to right.
  hb_buffer_t* probe = hb_buffer_create();
  hb_buffer_add_utf32(probe, line.data(), static_cast<int>(line.size()), static_cast<unsigned>(start),
                      static_cast<int>(end - start));
  hb_buffer_guess_segment_properties(probe);
  const hb_direction_t direction = hb_buffer_get_direction(probe);
  hb_buffer_destroy(probe);
  return direction;
}

struct Segment {
  fonts::FacePtr face;
  std::size_t start = 0, end = 0;  // code points of the line
};

// Runs stand in visual order, left to right; width is the sum of the advances in em units, not the
// extent of the ink.
struct Line {
  std::vector<GlyphRun> runs;
  double width = 0;
};

// The faces of a line's characters, as runs of one face each (in logical order).
std::vector<Segment> SegmentsOf(const std::vector<std::uint32_t>& line, const fonts::FacePtr& primary,
                                const TextStyle& style) {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::uint32_t c = line[i];
    fonts::FacePtr face = primary;
    // Tested before coverage: a mark in another face than its base letter would be shaped in
    // another run and could not be positioned on it.
    if (!segments.empty() && JoinsPrevious(c)) {
      face = segments.back().face;
    } else if (!primary->covers(c) && c > 0x20) {
      fonts::FacePtr found = fonts::FindFaceWithCodePoint(c, style.bold, style.italic);
      // Colour bitmap faces have no outlines that a PDF font can carry.
      if (found && !found->hasColourBitmaps()) face = found;
    }
    // Neighbours with the same face object share a segment. Two characters in the primary face and
    // a third in a fallback give [0,2) and [2,3).
    if (segments.empty() || segments.back().face != face) segments.push_back({face, i, i});
    segments.back().end = i + 1;
  }
  return segments;
}

Line ShapeLine(const std::vector<std::uint32_t>& line, const fonts::FacePtr& primary, const TextStyle& style,
               double baseline) {
  Line result;
  std::vector<Segment> segments = SegmentsOf(line, primary, style);
  const bool rightToLeft = DirectionOf(line, 0, line.size()) == HB_DIRECTION_RTL;
  // Spaces at the ends of a run that goes against the line's direction stay where the line puts them.
  std::vector<Segment> split;
  // A right-to-left line with Hebrew at [0,3) and " abc" at [3,7) in another face splits the
  // latter into [3,4) and [4,7). Reversed, the order is abc, space, Hebrew; unsplit, the space
  // would land left of abc and the words would touch.
  for (const Segment& segment : segments) {
    if ((DirectionOf(line, segment.start, segment.end) == HB_DIRECTION_RTL) == rightToLeft) {
      split.push_back(segment);
      continue;
    }
    std::size_t start = segment.start, end = segment.end;
    while (start < end && IsSpace(line[start])) ++start;
    while (end > start && IsSpace(line[end - 1])) --end;
    if (start > segment.start) split.push_back({segment.face, segment.start, start});
    if (end > start) split.push_back({segment.face, start, end});
    if (segment.end > end) split.push_back({segment.face, end, segment.end});
  }
  segments = std::move(split);
  // The pen below moves left to right, so the last segment in logical order must come first;
  // HarfBuzz already returns the glyphs inside a run in visual order.
  if (rightToLeft) std::reverse(segments.begin(), segments.end());

  double pen = 0;
  for (const Segment& segment : segments) {
    const fonts::FontFace& face = *segment.face;
    hb_buffer_t* buffer = hb_buffer_create();
    // The whole line is passed as context, so that Arabic letters take forms that fit their
    // neighbours in the next run, and cluster numbers come out as indices into the line rather
    // than the segment.
    hb_buffer_add_utf32(buffer, line.data(), static_cast<int>(line.size()), static_cast<unsigned>(segment.start),
                        static_cast<int>(segment.end - segment.start));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.shaper(), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    const double unit = 1.0 / face.unitsPerEm();
    GlyphRun run;
    run.face = segment.face;
    run.emboldened = style.bold && !face.isBold();
    run.slanted = style.italic && !face.isItalic();
    for (unsigned i = 0; i < count; ++i) {
      ShapedGlyph glyph;
      glyph.glyph = infos[i].codepoint;
      glyph.x = pen + positions[i].x_offset * unit;
      glyph.y = baseline + positions[i].y_offset * unit;
      // The cluster's text goes with its first glyph in logical order.
      const std::uint32_t cluster = infos[i].cluster;
      // Glyphs of a cluster stand side by side, so a look at one neighbour finds the single glyph
      // that takes the text. The others keep an empty string, or the text would be repeated.
      const bool first = rightToLeft ? (i + 1 == count || infos[i + 1].cluster != cluster)
                                     : (i == 0 || infos[i - 1].cluster != cluster);
      if (first) {
        // The text reaches to the next higher cluster in the run, or to the segment's end. With an
        // ffi ligature in "office" the clusters are 0, 1, 4 and 5, so the ligature takes
        // characters 1 to 3.
        std::size_t next = segment.end;
        for (unsigned j = 0; j < count; ++j)
          if (infos[j].cluster > cluster) next = std::min<std::size_t>(next, infos[j].cluster);
        glyph.text.assign(line.begin() + cluster, line.begin() + static_cast<std::ptrdiff_t>(next));
      }
      pen += positions[i].x_advance * unit;
      run.glyphs.push_back(std::move(glyph));
    }
    hb_buffer_destroy(buffer);
    if (!run.glyphs.empty()) result.runs.push_back(std::move(run));
  }
  result.width = pen;
  return result;
}

}  // namespace

void InkBox::Add(double x, double y) {
  // The first point replaces the zeros; merging with them would stretch the box to the origin.
  if (empty) {
    left = right = x, bottom = top = y, empty = false;
    return;
  }
  left = std::min(left, x), right = std::max(right, x), bottom = std::min(bottom, y), top = std::max(top, y);
}

bool ShapeText(const std::string& utf8, const TextStyle& style, ShapedText& shaped, std::string& error) {
  shaped = ShapedText{};
  fonts::FaceRequest request;
  request.family = !style.family.empty() && style.family.front() == '@' ? style.family.substr(1) : style.family;
  request.bold = style.bold;
  request.italic = style.italic;
  const fonts::FacePtr primary = fonts::MatchFace(request);
  if (!primary) {
    error = "no font face can be opened for '" + request.family + "'";
    return false;
  }
  const std::u16string wide = fonts::Utf8ToUtf16(utf8);
  const fonts::CodePoints decoded = fonts::DecodeUtf16(wide.data(), wide.size());
  std::vector<std::vector<std::uint32_t>> lines(1);
  for (std::uint32_t c : decoded.values) {
    if (c == '\n') lines.emplace_back();
    else if (c != '\r') lines.back().push_back(c);
  }
  // The primary face sets the distance even for lines drawn in a fallback. With a step of 1.2 the
  // baselines lie at 0, -1.2 and -2.4.
  const double step = primary->lineSpacing() / primary->unitsPerEm() * (style.lineSpacing > 0 ? style.lineSpacing : 1);
  std::vector<Line> laid;
  double widest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    laid.push_back(ShapeLine(lines[i], primary, style, -step * static_cast<double>(i)));
    widest = std::max(widest, laid.back().width);
  }
  for (Line& line : laid) {
    double shift = 0;
    // Needs the widest line, so it waits until the lines are shaped. Widths 10 and 6 move the
    // shorter line by 2 when centred and by 4 when right-aligned.
    if (style.align == "center") shift = (widest - line.width) / 2;
    else if (style.align == "right") shift = widest - line.width;
    for (GlyphRun& run : line.runs) {
      for (ShapedGlyph& glyph : run.glyphs) glyph.x += shift;
      shaped.runs.push_back(std::move(run));
    }
  }
  // The ink box of the whole text, once the lines are aligned.
  for (const GlyphRun& run : shaped.runs) {
    const double unit = 1.0 / run.face->unitsPerEm();
    for (const ShapedGlyph& glyph : run.glyphs) {
      hb_glyph_extents_t extents;
      if (!hb_font_get_glyph_extents(run.face->shaper(), glyph.glyph, &extents) || extents.width == 0 ||
          extents.height == 0)
        continue;
      const double slant = run.slanted ? 0.2 : 0;
      // HarfBuzz measures height downwards from y_bearing, so it is negative: bearing 700 and
      // height -720 give a bottom of -20 units.
      const double bottom = (extents.y_bearing + extents.height) * unit, top = extents.y_bearing * unit;
      const double left = glyph.x + extents.x_bearing * unit, right = left + extents.width * unit;
      // A slant shifts a point by 0.2 of its height above the glyph's baseline. From -0.2 to 0.7
      // em the left edge moves by -0.04 and the right by 0.14, so two corners enclose the slanted
      // shape.
      shaped.ink.Add(left + slant * std::min(bottom, top), glyph.y + bottom);
      shaped.ink.Add(right + slant * std::max(bottom, top), glyph.y + top);
    }
  }
  return true;
}

}  // namespace qel::engine::pdf

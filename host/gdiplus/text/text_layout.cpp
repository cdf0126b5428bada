// Text layout: itemising each line into runs of one face, script and direction, shaping the runs
// with HarfBuzz and placing their glyphs along horizontal lines or vertical columns.
#include "host/gdiplus/text/text_layout.h"

#include <algorithm>
#include <memory>
#include <new>

#include "host/fonts/font_matching.h"
#include "host/fonts/unicode_text.h"

namespace qel::gdiplus {
namespace {

using Line = ScratchVector<std::uint32_t>;

bool IsIgnorable(std::uint32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || c == 0x2060 || c == 0xFEFF ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// True for a character that belongs to the cluster of the one before it.
bool ExtendsCluster(std::uint32_t c, std::uint32_t previous) {
  if (previous == 0x200D) return true;  // the next part of an emoji joined by ZWJ
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0020 && c <= 0xE007F) ||
      (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF))
    return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

bool IsWeakScript(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// Scripts and blocks that stand upright in a vertical column; the rest lie on their side.
bool IsUpright(std::uint32_t c, hb_script_t script) {
  if (script == HB_SCRIPT_HAN || script == HB_SCRIPT_HIRAGANA || script == HB_SCRIPT_KATAKANA ||
      script == HB_SCRIPT_HANGUL || script == HB_SCRIPT_BOPOMOFO || script == HB_SCRIPT_YI)
    return true;
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3200 && c <= 0x33FF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F000 && c <= 0x1FAFF);
}

enum class BidiClass { Left, Right, Number, Neutral };

struct Cluster {
  std::size_t start = 0, end = 0;  // code points of the line
  fonts::FacePtr face;
  hb_script_t script = HB_SCRIPT_COMMON;
  BidiClass bidi = BidiClass::Neutral;
  int level = 0;
  bool upright = false;
};

struct Run {
  std::size_t start = 0, end = 0;
  fonts::FacePtr face;
  hb_script_t script = HB_SCRIPT_COMMON;
  int level = 0;
  bool upright = false;
};

// Characters shown as colour pictures by default, and any character asked for as one (U+FE0F).
bool WantsColour(const Line& line, std::size_t start, std::size_t end) {
  const std::uint32_t c = line[start];
  if ((c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F900 && c <= 0x1F9FF) ||
      (c >= 0x1FA70 && c <= 0x1FAFF) || (c >= 0x1F1E6 && c <= 0x1F1FF))
    return true;
  for (std::size_t i = start + 1; i < end; ++i)
    if (line[i] == 0xFE0F) return true;
  return false;
}

fonts::FacePtr FaceForCluster(const Line& line, const Cluster& cluster, const LayoutFont& font,
                              const fonts::FacePtr& previousFallback) {
  auto coversAll = [&](const fonts::FacePtr& face) {
    for (std::size_t i = cluster.start; i < cluster.end; ++i)
      if (!IsIgnorable(line[i]) && !face->covers(line[i])) return false;
    return true;
  };
  // Emoji come from a colour face where there is one, even when the font has a plain form of them.
  if (WantsColour(line, cluster.start, cluster.end)) {
    fonts::FacePtr colour = fonts::FindFaceWithCodePoint(line[cluster.start], false, false, true);
    if (colour && colour->hasColourBitmaps() && coversAll(colour)) return colour;
  }
  if (coversAll(font.face)) return font.face;
  if (previousFallback && coversAll(previousFallback)) return previousFallback;
  std::uint32_t base = line[cluster.start];
  for (std::size_t i = cluster.start; i < cluster.end; ++i)
    if (!IsIgnorable(line[i])) {
      base = line[i];
      break;
    }
  fonts::FacePtr fallback = fonts::FindFaceWithCodePoint(base, font.bold, font.italic);
  return fallback ? fallback : font.face;
}

ScratchVector<Cluster> Itemise(const Line& line, const LayoutFont& font, bool vertical) {
  ScratchVector<Cluster> clusters;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (std::size_t i = 0; i < line.size();) {
    Cluster cluster;
    cluster.start = i++;
    while (i < line.size() && ExtendsCluster(line[i], line[i - 1])) ++i;
    cluster.end = i;
    cluster.script = hb_unicode_script(unicode, line[cluster.start]);
    if (IsWeakScript(cluster.script)) {
      const bool digit = hb_unicode_general_category(unicode, line[cluster.start]) ==
                         HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER;
      cluster.bidi = digit ? BidiClass::Number : BidiClass::Neutral;
    } else {
      cluster.bidi = hb_script_get_horizontal_direction(cluster.script) == HB_DIRECTION_RTL ? BidiClass::Right
                                                                                             : BidiClass::Left;
    }
    cluster.upright = vertical && IsUpright(line[cluster.start], cluster.script);
    clusters.push_back(cluster);
  }

  // Faces: the font's own where it has the characters, a fallback face (kept while it serves) elsewhere.
  fonts::FacePtr previousFallback;
  for (Cluster& cluster : clusters) {
    cluster.face = FaceForCluster(line, cluster, font, previousFallback);
    if (cluster.face != font.face) previousFallback = cluster.face;
  }

  // Weak scripts take the script of the text around them.
  hb_script_t current = HB_SCRIPT_COMMON;
  for (const Cluster& cluster : clusters)
    if (!IsWeakScript(cluster.script)) {
      current = cluster.script;
      break;
    }
  for (Cluster& cluster : clusters) {
    if (IsWeakScript(cluster.script)) cluster.script = current;
    else current = cluster.script;
  }

  // Embedding levels of a left-to-right paragraph: right-to-left letters 1, numbers after them 2,
  // neutrals between right-to-left text 1, everything else 0.
  BidiClass lastStrong = BidiClass::Left;
  for (Cluster& cluster : clusters) {
    if (cluster.bidi == BidiClass::Left || cluster.bidi == BidiClass::Right) lastStrong = cluster.bidi;
    if (cluster.bidi == BidiClass::Right) cluster.level = 1;
    if (cluster.bidi == BidiClass::Number) cluster.level = lastStrong == BidiClass::Right ? 2 : 0;
  }
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (clusters[i].bidi != BidiClass::Neutral) continue;
    std::size_t j = i;
    while (j < clusters.size() && clusters[j].bidi == BidiClass::Neutral) ++j;
    const bool rightBefore = i > 0 && clusters[i - 1].level > 0;
    const bool rightAfter = j < clusters.size() && clusters[j].level > 0;
    for (std::size_t k = i; k < j; ++k) clusters[k].level = rightBefore && rightAfter ? 1 : 0;
    i = j;
  }
  return clusters;
}

ScratchVector<Run> RunsInVisualOrder(const ScratchVector<Cluster>& clusters) {
  ScratchVector<Run> runs;
  for (const Cluster& cluster : clusters) {
    if (!runs.empty() && runs.back().face == cluster.face && runs.back().script == cluster.script &&
        runs.back().level == cluster.level && runs.back().upright == cluster.upright) {
      runs.back().end = cluster.end;
      continue;
    }
    runs.push_back(Run{cluster.start, cluster.end, cluster.face, cluster.script, cluster.level, cluster.upright});
  }
  int highest = 0;
  for (const Run& run : runs) highest = std::max(highest, run.level);
  for (int level = highest; level >= 1; --level) {
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return runs;
}

struct ShapedGlyph {
  std::uint32_t glyph;
  double xAdvance, yAdvance, xOffset, yOffset;  // pixels, y upward as HarfBuzz gives them
};

ScratchVector<ShapedGlyph> Shape(const Line& line, const Run& run, hb_direction_t direction,
                               double pixelEm) {
  // HarfBuzz keeps glyph infos and positions, and a second array of infos while it shapes.
  const ScratchReservation bufferMemory(
      ScratchBytes(run.end - run.start, 2 * sizeof(hb_glyph_info_t) + sizeof(hb_glyph_position_t)));
  // Owned, so that a vector below that cannot grow does not leak it.
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owned(hb_buffer_create(), hb_buffer_destroy);
  hb_buffer_t* buffer = owned.get();
  hb_buffer_add_codepoints(buffer, line.data(), static_cast<int>(line.size()), static_cast<unsigned>(run.start),
                           static_cast<int>(run.end - run.start));
  if (!hb_buffer_allocation_successful(buffer)) throw std::bad_alloc();
  hb_buffer_set_direction(buffer, direction);
  hb_buffer_set_script(buffer, run.script);
  hb_buffer_set_language(buffer, hb_language_get_default());
  {
    auto lock = fonts::FaceLock();
    hb_shape(run.face->shaper(), buffer, nullptr, 0);
  }
  // HarfBuzz marks a buffer that could not grow and then gives no glyphs: that is out of memory,
  // not an empty run.
  if (!hb_buffer_allocation_successful(buffer)) throw std::bad_alloc();
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  const double scale = pixelEm / run.face->unitsPerEm();
  ScratchVector<ShapedGlyph> shaped;
  shaped.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    shaped.push_back(ShapedGlyph{infos[i].codepoint, positions[i].x_advance * scale, positions[i].y_advance * scale,
                                 positions[i].x_offset * scale, positions[i].y_offset * scale});
  return shaped;
}

PlacedGlyph Place(const Run& run, const LayoutFont& font, std::uint32_t glyph, double x, double y, bool sideways) {
  PlacedGlyph placed;
  placed.face = run.face;
  placed.glyph = glyph;
  placed.x = x;
  placed.y = y;
  placed.pixelsPerUnit = font.pixelEm / run.face->unitsPerEm();
  placed.sideways = sideways;
  placed.embolden = font.bold && !run.face->isBold();
  placed.slant = font.italic && !run.face->isItalic();
  return placed;
}

// Code points of one line, with the controls that draw nothing left out and tabs as spaces.
Line LineCodePoints(const std::vector<std::uint32_t>& all, std::size_t begin, std::size_t end) {
  Line line;
  line.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint32_t c = all[i];
    if (c == '\t') line.push_back(' ');
    else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) line.push_back(c);
  }
  return line;
}

}  // namespace

TextLayout LayOutText(const char16_t* text, std::size_t length, const LayoutFont& font, bool vertical) {
  TextLayout layout;
  layout.codeUnits = length;
  if (length == 0 || !font.face || !(font.pixelEm > 0)) return layout;

  // The decoded text holds a code point and its source index for every code unit at most.
  const ScratchReservation decodedMemory(ScratchBytes(length, sizeof(std::uint32_t) + sizeof(std::size_t)));
  const fonts::CodePoints decoded = fonts::DecodeUtf16(text, length);
  const double scale = font.pixelEm / font.face->unitsPerEm();
  const double ascent = font.face->ascent() * scale;
  const double descent = font.face->descent() * scale;
  const double lineHeight = font.face->lineSpacing() * scale;

  ScratchVector<std::pair<std::size_t, std::size_t>> lineBounds;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= decoded.values.size(); ++i)
    if (i == decoded.values.size() || decoded.values[i] == '\n') {
      lineBounds.emplace_back(begin, i);
      begin = i + 1;
    }
  layout.lines = static_cast<int>(lineBounds.size());

  double longest = 0;
  for (int lineIndex = 0; lineIndex < layout.lines; ++lineIndex) {
    const Line line = LineCodePoints(decoded.values, lineBounds[lineIndex].first, lineBounds[lineIndex].second);
    const ScratchVector<Run> runs = RunsInVisualOrder(Itemise(line, font, vertical));
    double pen = 0;
    if (!vertical) {
      const double baseline = lineIndex * lineHeight + ascent;
      for (const Run& run : runs) {
        const hb_direction_t direction = run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
        for (const ShapedGlyph& g : Shape(line, run, direction, font.pixelEm)) {
          layout.glyphs.push_back(Place(run, font, g.glyph, pen + g.xOffset, baseline - g.yOffset, false));
          pen += g.xAdvance;
        }
      }
    } else {
      // Columns from right to left, each one line height wide; glyphs go down the column's middle.
      const double left = (layout.lines - 1 - lineIndex) * lineHeight;
      const double middle = left + lineHeight / 2;
      const double sidewaysBaseline = left + (lineHeight - ascent - descent) / 2 + descent;
      for (const Run& run : runs) {
        if (run.upright) {
          // HarfBuzz picks the vertical forms and advances; each glyph's em box is centred in its
          // advance, across the column's middle.
          const double runScale = font.pixelEm / run.face->unitsPerEm();
          const double emBox = (run.face->ascent() + run.face->descent()) * runScale;
          for (const ShapedGlyph& g : Shape(line, run, HB_DIRECTION_TTB, font.pixelEm)) {
            const double advance = -g.yAdvance;
            const double baseline = pen + (advance - emBox) / 2 + run.face->ascent() * runScale;
            layout.glyphs.push_back(Place(run, font, g.glyph, middle + g.xOffset, baseline, false));
            pen += advance;
          }
        } else {
          const hb_direction_t direction = run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
          for (const ShapedGlyph& g : Shape(line, run, direction, font.pixelEm)) {
            // The horizontal glyph turned a quarter clockwise: its baseline runs down the column.
            layout.glyphs.push_back(Place(run, font, g.glyph, sidewaysBaseline + g.yOffset, pen + g.xOffset, true));
            pen += g.xAdvance;
          }
        }
      }
    }
    longest = std::max(longest, pen);
  }
  if (!vertical) {
    layout.width = longest;
    layout.height = layout.lines * lineHeight;
  } else {
    layout.width = layout.lines * lineHeight;
    layout.height = longest;
  }
  return layout;
}

}  // namespace qel::gdiplus

// Clusters by code point: marks, joiners and variation selectors stay with what precedes them (a
// joiner also with what follows), and letters of a shaped script stay with the letters before them.
#include "draw/TextClusters.h"

namespace text_clusters {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

bool InRanges(char32_t codePoint, const Range* ranges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (codePoint >= ranges[i].first && codePoint <= ranges[i].last) return true;
  return false;
}

// Combining marks outside the shaped scripts below, and the emoji skin-tone modifiers.
bool IsMark(char32_t codePoint) {
  static const Range kMarks[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
                                 {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x1AB0, 0x1AFF},
                                 {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}};
  return InRanges(codePoint, kMarks, sizeof kMarks / sizeof kMarks[0]);
}

bool IsJoiner(char32_t codePoint) { return codePoint == 0x200C || codePoint == 0x200D; }

// The scripts whose letters are shaped together, each by a number of its own; 0 for the others.
int ShapedScript(char32_t codePoint) {
  static const Range kArabic[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF},
                                  {0xFE70, 0xFEFF}};
  if (InRanges(codePoint, kArabic, sizeof kArabic / sizeof kArabic[0])) return 1;
  // Devanagari to Sinhala, one block of 128 each, then Thai, Lao, Tibetan and Myanmar.
  if (codePoint >= 0x0900 && codePoint <= 0x0DFF) return 2 + static_cast<int>((codePoint - 0x0900) / 0x80);
  if (codePoint >= 0x0E00 && codePoint <= 0x109F) return 40 + static_cast<int>((codePoint - 0x0E00) / 0x80);
  return 0;
}

}  // namespace

bool IsDefaultIgnorable(char32_t codePoint) {
  return IsJoiner(codePoint) || (codePoint >= 0xFE00 && codePoint <= 0xFE0F) ||
         (codePoint >= 0xE0100 && codePoint <= 0xE01EF) || codePoint == 0x200B || codePoint == 0x2060;
}

char32_t CodePointAt(const WideString& text, std::size_t index, std::size_t end, std::size_t& units) {
  const char32_t first = text[index];
  units = 1;
  if (first >= 0xD800 && first <= 0xDBFF && index + 1 < end) {
    const char32_t second = text[index + 1];
    if (second >= 0xDC00 && second <= 0xDFFF) {
      units = 2;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return first;
}

std::vector<Cluster> ClustersOf(const WideString& text, std::size_t start, std::size_t end) {
  std::vector<Cluster> clusters;
  int clusterScript = 0;
  bool afterJoiner = false;
  for (std::size_t index = start; index < end;) {
    std::size_t units = 1;
    const char32_t codePoint = CodePointAt(text, index, end, units);
    const int script = ShapedScript(codePoint);
    const bool joins = !clusters.empty() &&
                       (afterJoiner || IsMark(codePoint) || IsDefaultIgnorable(codePoint) ||
                        (script != 0 && script == clusterScript));
    if (joins) {
      clusters.back().length += units;
    } else {
      clusters.push_back({index, units});
      clusterScript = script;
    }
    afterJoiner = IsJoiner(codePoint);
    index += units;
  }
  return clusters;
}

}  // namespace text_clusters

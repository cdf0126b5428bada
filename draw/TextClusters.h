// The text cut into clusters that must be drawn in one face: a surrogate pair, a base character with
// its combining marks, joiners and variation selectors, and a run of letters of a script whose
// letters join or form conjuncts (Arabic, the Indic scripts, Thai), which are shaped together.
#pragma once

#include <cstddef>
#include <vector>

#include "include/WideString.h"

namespace text_clusters {

struct Cluster {
  std::size_t start = 0;   // the first code unit
  std::size_t length = 0;  // in code units
};

// The clusters of text in order; together they cover it exactly.
std::vector<Cluster> ClustersOf(const WideString& text, std::size_t start, std::size_t end);

// The code point at index (a surrogate pair decoded; a lone surrogate as itself) and its units.
char32_t CodePointAt(const WideString& text, std::size_t index, std::size_t end, std::size_t& units);

// Characters that take no glyph of their own (joiners, variation selectors): any face may carry them.
bool IsDefaultIgnorable(char32_t codePoint);

}  // namespace text_clusters

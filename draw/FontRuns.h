// Faces for the parts of a text that no one face covers: each cluster gets the first face that has
// all its characters (the requested face, the face the font-linking service maps for the cluster,
// then the installed families in the order of their names), and neighbouring clusters with the same
// face make one run.
#pragma once

#include <cstddef>
#include <vector>

#include "host/gdi/gdi.h"
#include "include/WideString.h"

namespace font_runs {

struct FaceRun {
  std::size_t start = 0;   // the first code unit in the text
  std::size_t length = 0;  // in code units
  WCHAR face[LF_FACESIZE] = {};
};

// True when the font of the logical font has every character of text[start, end) in its Unicode
// ranges (characters outside the ranges' 16 bits and those that take no glyph count as had).
bool FaceCoversText(const LOGFONTW& logicalFont, const WideString& text, std::size_t start, std::size_t end,
                    bool* outOfMemory);

// The runs of text[start, end) in order, covering it exactly. A cluster that no face covers keeps
// the requested face. False, with *outOfMemory set, when memory ran out on the way.
bool FaceRunsFor(const LOGFONTW& requested, const WideString& text, std::size_t start, std::size_t end,
                 std::vector<FaceRun>& runs, bool* outOfMemory);

}  // namespace font_runs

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
  // Characters past 16 bits, which the platform's string drawing may not place: the run is drawn
  // by its glyphs, from the face's character map.
  bool byGlyphs = false;
};

// True when the font of the logical font has every character of text[start, end) in its Unicode
// ranges (those that take no glyph count as had). A character past 16 bits, which the ranges cannot
// hold, counts as had when the face's character map has it and the platform's string layout sets a
// surrogate pair as one character (stringsSetPairs); otherwise it never does.
bool FaceCoversText(const LOGFONTW& logicalFont, const WideString& text, std::size_t start, std::size_t end,
                    bool stringsSetPairs, bool* outOfMemory);

// The runs of text[start, end) in order, covering it exactly. A cluster that no face covers keeps
// the requested face; a cluster with a character past 16 bits is covered by a face whose character
// map has its glyphs and, unless the platform's string layout sets surrogate pairs as one character
// (stringsSetPairs), makes a run of its own drawn by glyphs. False, with *outOfMemory set, when
// memory ran out on the way.
bool FaceRunsFor(const LOGFONTW& requested, const WideString& text, std::size_t start, std::size_t end,
                 bool stringsSetPairs, std::vector<FaceRun>& runs, bool* outOfMemory);

}  // namespace font_runs

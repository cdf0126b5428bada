// Draws a text whose characters no one face covers as runs, each in the face that covers it (the
// same em and style for all): the runs of a line are measured, put one after another on a common
// baseline, and the lines stacked, so that the whole text is one box, centred on the page and
// turned by the angle as a text in one face is.
#pragma once

#include "draw/SameOnEveryBand.h"
#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WideString.h"

struct TextRunsRequest {
  const WideString* text = nullptr;
  LOGFONTW requested{};  // the drawing font's logical font: its face comes first for every run
  REAL pixelEm = 0;
  int style = 0;
  const GpStringFormat* format = nullptr;
  const GpBrush* brush = nullptr;
  int angle = 0;  // the layout angle, clockwise degrees
  bool stringsSetPairs = true;  // the platform's string layout sets a surrogate pair as one character
  GpGraphics* measuring = nullptr;  // where the runs are measured (for the outlines of a placed text)
};

// Adds the outlines of the text in runs to path at em, laid out from the origin as DrawTextRuns lays
// it out, each line aligned in the box by alignment (0 left, 0.5 centre, 1 right). lineStep, when
// above 0, is the distance from one line's top to the next's. A run of glyphs past 16 bits has no
// outlines to add by glyph: its characters are added as a string in its face.
Status AddTextRunsToPath(const TextRunsRequest& request, REAL em, float alignment, double lineStep, GpPath* path);

// Whether the platform's string layout sets a surrogate pair as one character in font: the first
// pair of text measures otherwise than its two halves apart (which are unknown characters). True
// when text has no pair. False, with *outOfMemory set, when memory ran out.
bool StringsSetPairs(GpGraphics* graphics, const GpFont* font, const GpStringFormat* format, const WideString& text,
                     bool* outOfMemory);

DrawOutcome DrawTextRuns(GpGraphics* graphics, const TextRunsRequest& request, float pageWidth, float pageHeight);

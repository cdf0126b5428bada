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
};

// Whether the platform's string layout sets a surrogate pair as one character in font: the first
// pair of text measures otherwise than its two halves apart (which are unknown characters). True
// when text has no pair. False, with *outOfMemory set, when memory ran out.
bool StringsSetPairs(GpGraphics* graphics, const GpFont* font, const GpStringFormat* format, const WideString& text,
                     bool* outOfMemory);

DrawOutcome DrawTextRuns(GpGraphics* graphics, const TextRunsRequest& request, float pageWidth, float pageHeight);

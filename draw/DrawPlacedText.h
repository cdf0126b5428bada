// Draws the watermark text placed by its ink box: sized from the page (a share of its shorter side,
// or fitted to a share of its width at the text's angle), put against the gravity's edges with the
// margin and offset, or repeated over the whole page as whole-pixel copies of one rendered tile.
#pragma once

#include "draw/DrawTextRuns.h"
#include "draw/SameOnEveryBand.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

struct PlacedTextRequest {
  GpFont* font = nullptr;  // the drawing font (primary or fallback): its family and style are used
  REAL pixelEm = 0;        // the em, in pixels, that the text has without a relative size
  const GpStringFormat* format = nullptr;
  ARGB colour = 0;
  int angle = 0;  // the layout angle, clockwise degrees
  const TextRunsRequest* runs = nullptr;  // the text in runs of faces, when no one face covers it
};

// kNoMemory when memory ran out for a step; any other failed step leaves the text out (kLeftOut).
DrawOutcome DrawPlacedText(const WatermarkSettings* settings, GpGraphics* graphics, const PlacedTextRequest& request,
                    float pageWidth, float pageHeight);

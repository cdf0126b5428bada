// Draws the watermark text onto one band: the chosen face, size, style, colour and opacity, turned
// by the angle about the centre of its box, which sits on the centre of the page.
#pragma once

#include <string>

#include "draw/SameOnEveryBand.h"
#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

// kNoMemory when memory ran out for a step of the drawing; kLeftOut when another failed step left
// the band without the text, which the caller compares with the page's other bands.
DrawOutcome DrawTextWatermark(const WatermarkSettings* settings, GpGraphics* graphics, int resolution,
                              float pageWidth, float pageHeight);

// The arithmetic of the text watermark, one step a function.
namespace text_watermark {

// style when it is 0 to 3 (bit 0 bold, bit 1 italic), 0 for every other value.
int EffectiveStyle(int style);
// Minus the size in points as pixels at the resolution (MulDiv, halves away from zero).
LONG RequestedHeight(int size, int resolution);
// The requested logical font: zero throughout, then filled from the settings.
LOGFONTW RequestedLogicalFont(int size, int resolution, int angle, int effectiveStyle, const WideString& face);
LOGFONTW RequestedLogicalFont(int size, int resolution, int angle, int effectiveStyle, const WCHAR* face);
// Alpha (the low 8 bits of alpha x 255 truncated) in bits 24 to 31, colour's low 24 bits below.
ARGB BrushColour(int colour, double alpha);

struct Halves {
  int width;
  int height;
};
// Half the text box's width and height, truncated toward zero.
Halves HalvesOf(const RectF& textBox);

// The angle plus 270 for vertical text, brought below 360 once.
int LayoutAngle(int angle, bool vertical);

struct Shift {
  int x;
  int y;
};
// Where the text's origin goes so that the centre of its box, turned by the layout angle, lands on
// the centre of the page.
Shift ShiftFor(float pageWidth, float pageHeight, Halves halves, int layoutAngle);

// Truncation toward zero to 32 bits, saturating where the value does not fit (and 0 for NaN).
int TruncateToInt(double value);

}  // namespace text_watermark

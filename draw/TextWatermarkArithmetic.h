// The arithmetic of the text watermark, one step a function: the style, the requested font, the
// brush colour, the box's halves, the layout angle and the shift that centres the turned box. Used by
// the text drawer and by the runs of faces.
#pragma once

#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WideString.h"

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

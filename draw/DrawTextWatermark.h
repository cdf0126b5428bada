// Draws the watermark text onto one band: the chosen face, size, style, colour and opacity, turned
// by the angle about the centre of its box, which sits on the centre of the page.
#pragma once

#include <string>

#include "draw/SameOnEveryBand.h"
#include "draw/TextWatermarkArithmetic.h"
#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

// kNoMemory when memory ran out for a step of the drawing; kLeftOut when another failed step left
// the band without the text, which the caller compares with the page's other bands.
DrawOutcome DrawTextWatermark(const WatermarkSettings* settings, GpGraphics* graphics, int resolution,
                              float pageWidth, float pageHeight);

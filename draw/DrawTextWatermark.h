// Draws the watermark text onto one band: the chosen face, size, style, colour and opacity, turned
// by the angle about the centre of its box, which sits on the centre of the page.
#pragma once

#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

void DrawTextWatermark(const WatermarkSettings* settings, GpGraphics* graphics, int resolution,
                       float pageWidth, float pageHeight);

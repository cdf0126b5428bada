// Draws the watermark image (the script's bitmap, else the image file the settings name) onto one
// band, unscaled and centred on the page, its opacity multiplied by the settings' alpha.
#pragma once

#include "host/bitmap/BitmapBuffer.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

void DrawImageWatermark(const BitmapBuffer* watermarkImage, const WatermarkSettings* settings,
                        GpGraphics* graphics, float pageWidth, float pageHeight);

// Draws the watermark image (the script's bitmap, else the image file the settings name) onto one
// band, unscaled and centred on the page (or placed, scaled, turned or tiled as the placement
// says), its opacity multiplied by the settings' alpha.
#pragma once

#include "host/bitmap/BitmapBuffer.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

// False only when the image could not be made or drawn for lack of memory, so that the render fails
// rather than hand back a page without its watermark. Nothing to draw (no image, a file that is
// missing or is no image) is not a failure.
bool DrawImageWatermark(const BitmapBuffer* watermarkImage, const WatermarkSettings* settings,
                        GpGraphics* graphics, float pageWidth, float pageHeight);

// Draws the watermark image (the script's bitmap, else the image file the settings name) onto one
// band, unscaled and centred on the page (or placed, scaled, turned or tiled as the placement
// says), its opacity multiplied by the settings' alpha.
#pragma once

#include "draw/SameOnEveryBand.h"
#include "host/bitmap/BitmapBuffer.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

// False when the image could not be made or drawn for this band, whatever GDI+ answered, so that
// the render fails rather than hand back a page with part of its watermark missing. Nothing to draw
// (no image, a file that is missing or is no image) is not a failure, as long as it is so on every
// band of the page: bands records what the page's earlier bands had.
bool DrawImageWatermark(const BitmapBuffer* watermarkImage, const WatermarkSettings* settings,
                        GpGraphics* graphics, float pageWidth, float pageHeight, SameOnEveryBand& bands);

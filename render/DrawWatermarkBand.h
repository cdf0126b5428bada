// Draws the watermark onto one band so that the band shows its own slice of the finished page:
// the drawers work in page coordinates and the band's edges cut off the rest.
#pragma once

#include "draw/SameOnEveryBand.h"
#include "host/bitmap/BitmapBuffer.h"
#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkSettings.h"

// False when no drawing context can be had for the band, when its watermark image could not be made
// or drawn (whatever the status), when its text could not be drawn for lack of memory, or when the
// image or the text is left out where an earlier band of the page (bands) had it, or the reverse.
bool DrawWatermarkBand(unsigned int bandTop, const WatermarkSettings* settings, const BitmapBuffer* source,
                       const BitmapBuffer* watermarkImage, GpBitmap* band, WatermarkOnBands& bands);

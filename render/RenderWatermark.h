// Makes the finished page: copies every source row into the destination and draws the watermark
// on it, on the destination's own rows where GDI+ can take them as they lie, else through GDI+
// band bitmaps; in one band when memory allows, else band by band, through a spool file for the
// bands whose destination rows cannot be had beside the band.
#pragma once

#include "host/bitmap/BitmapBuffer.h"
#include "include/WatermarkSettings.h"

// True when the destination holds the finished page; false after one error token was reported.
bool RenderWatermark(BitmapBuffer* destination, const BitmapBuffer* source, const WatermarkSettings* settings,
                     const BitmapBuffer* watermarkImage);

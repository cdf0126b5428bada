// Bitmaps as the engine, its plug-ins and their tests hand them to each other: a BitmapBuffer
// constructed in GlobalAlloc memory (fixed, zero-filled) and destroyed and freed together.
#pragma once

#include "host/bitmap/BitmapBuffer.h"

// A bitmap of the given geometry (stride 0 picks the row's bytes rounded up to 4; palette only for
// Palette8), or null when the memory cannot be had or the geometry does not fit (nothing is thrown).
BitmapBuffer* NewGlobalBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                              const qel_palette* palette = nullptr);
// A copy sharing the rows until one side writes, or null when the memory cannot be had.
BitmapBuffer* CopyGlobalBitmap(const BitmapBuffer* source);
// Destroys and frees a bitmap made by either of the above (or by a plug-in the same way); null is
// ignored.
void DeleteGlobalBitmap(BitmapBuffer* bitmap);

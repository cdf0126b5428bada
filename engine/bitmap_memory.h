// Bitmaps as the engine and its plug-ins make them: a BitmapBuffer constructed in GlobalAlloc memory,
// destroyed and freed together.
#pragma once

#include "host/bitmap/BitmapBuffer.h"

namespace qel::engine {

// A zero-filled bitmap (stride rounded up to 4 bytes), or null when memory cannot be had or the
// geometry does not fit.
BitmapBuffer* NewBitmap(unsigned width, unsigned height, ImageFormat format, int resolution);
// A copy sharing the rows until one side writes, or null.
BitmapBuffer* CopyBitmap(const BitmapBuffer* source);
// Destroys and frees a bitmap from NewBitmap, CopyBitmap or a plug-in; null is ignored.
void DeleteBitmap(BitmapBuffer* bitmap);

// Bytes per pixel of the formats the engine reads and writes pixels of; 0 for the others.
unsigned BytesPerPixel(ImageFormat format);

}  // namespace qel::engine

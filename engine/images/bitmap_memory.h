// The engine's short names for the bitmap library's GlobalAlloc bitmaps (host/bitmap/GlobalBitmap.h),
// the one kind of bitmap that the engine, its plug-ins and scripts pass to each other.
#pragma once

#include "host/bitmap/GlobalBitmap.h"

namespace qel::engine {

// A zero-filled bitmap (stride rounded up to 4 bytes), or null when memory cannot be had or the
// geometry does not fit.
inline BitmapBuffer* NewBitmap(unsigned width, unsigned height, ImageFormat format, int resolution,
                               const qel_palette* palette = nullptr) {
  return NewGlobalBitmap(width, height, 0, format, resolution, palette);
}
// A copy sharing the rows until one side writes, or null.
inline BitmapBuffer* CopyBitmap(const BitmapBuffer* source) { return CopyGlobalBitmap(source); }
// Destroys and frees a bitmap from NewBitmap, CopyBitmap or a plug-in; null is ignored.
inline void DeleteBitmap(BitmapBuffer* bitmap) { DeleteGlobalBitmap(bitmap); }

}  // namespace qel::engine

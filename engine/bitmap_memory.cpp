// Placement construction in GlobalAlloc memory, the way the module builds its results.
#include "engine/bitmap_memory.h"

#include <new>

#include "host/win/kernel.h"

namespace qel::engine {

// Builds bitmaps by placement new in GlobalAlloc memory, which ties their release to DeleteBitmap:
// it runs the destructor by hand and then frees the block, where a plain delete would go to the
// wrong allocator.
BitmapBuffer* NewBitmap(unsigned width, unsigned height, ImageFormat format, int resolution) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  auto* bitmap = new (memory) BitmapBuffer(width, height, 0, format, resolution, 0, nullptr, false);
  // The object is constructed even when it is not valid, so it needs the destructor as well as the
  // free.
  if (!bitmap->valid()) {
    DeleteBitmap(bitmap);
    return nullptr;
  }
  return bitmap;
}

BitmapBuffer* CopyBitmap(const BitmapBuffer* source) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  return new (memory) BitmapBuffer(source);
}

void DeleteBitmap(BitmapBuffer* bitmap) {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

unsigned BytesPerPixel(ImageFormat format) {
  switch (format) {
    case Bgra32:
    case Bgrx32:
    case Rgba32:
    case Cmyk32: return 4;
    case Bgr24:
    case Bgr24Alt: return 3;
    case Grey8:
    case Palette8: return 1;
    case Bgr565: return 2;
    // Formats not listed give 0, so check the result before dividing by it.
    default: return 0;
  }
}

}  // namespace qel::engine

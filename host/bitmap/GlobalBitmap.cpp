// Placement construction in GlobalAlloc memory.
#include "host/bitmap/GlobalBitmap.h"

#include <new>

#include "host/win/kernel.h"

BitmapBuffer* NewGlobalBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                              const qel_palette* palette) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  // A null palette or a count of 0 gives the constructor no entries, so it keeps no palette; a
  // count of 300 is cut to 256 there.
  const int entries = palette != nullptr ? static_cast<int>(palette->count) : 0;
  BitmapBuffer* bitmap = nullptr;
  try {
    bitmap = new (memory) BitmapBuffer(width, height, stride, format, resolution, entries, palette, false);
  } catch (...) {  // the caller gets null, never an exception
    GlobalFree(memory);
    return nullptr;
  }
  // Bad geometry is reported through valid(), not thrown, so a complete object exists here and
  // needs its destructor run as well as its memory freed.
  if (!bitmap->valid()) {
    DeleteGlobalBitmap(bitmap);
    return nullptr;
  }
  return bitmap;
}

BitmapBuffer* CopyGlobalBitmap(const BitmapBuffer* source) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  try {
    return new (memory) BitmapBuffer(source);
  } catch (...) {
    GlobalFree(memory);
    return nullptr;
  }
}

void DeleteGlobalBitmap(BitmapBuffer* bitmap) {
  if (bitmap == nullptr) return;
  // Placement new needs this explicit call, and it must precede GlobalFree: the destructor reads
  // the object's fields to drop its share of the rows.
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

// The fuzz targets' bitmaps.
#include "fuzz/support/fuzz_bitmaps.h"

#include <new>

#include "host/win/kernel.h"

namespace fuzz {

// Builds bitmaps by placement new in GlobalAlloc memory, so they are released through
// DeleteBitmap, destructor first and memory second, and not by delete. The fill and the checksum
// both walk rowBytes of each locked row and step by stride, so padding is neither written nor
// compared. A new bitmap whose rows cannot be locked is still returned, without the pattern.
BitmapBuffer* NewBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                        unsigned seed) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  qel_palette palette;
  palette.count = 1 + seed % 256;
  // The forced odd factor keeps seed 0 from turning every entry into the same opaque black. The
  // product may wrap; the OR still sets the top byte.
  for (std::uint32_t i = 0; i < palette.count; ++i) palette.entries[i] = 0xFF000000u | (i * 0x010305u * (seed | 1));
  auto* bitmap = new (memory) BitmapBuffer(width, height, stride, format, resolution,
                                           static_cast<int>(palette.count), &palette, false);
  if (unsigned char* rows = bitmap->Lock(0, height)) {
    for (unsigned y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < bitmap->rowBytes(); ++x) {
        rows[std::size_t{y} * bitmap->stride + x] = static_cast<unsigned char>((x * 7 + y * 13 + seed * 31) % 251);
      }
    }
    bitmap->Unlock(rows);
  }
  return bitmap;
}

BitmapBuffer* NewBlankBitmap(const BitmapBuffer* like) {
  void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
  if (memory == nullptr) return nullptr;
  return new (memory) BitmapBuffer(like->width, like->height, like->stride, like->format, like->resolution, 0,
                                   nullptr, false);
}

void DeleteBitmap(BitmapBuffer* bitmap) {
  if (bitmap == nullptr) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

std::uint64_t RowsChecksum(const BitmapBuffer* bitmap) {
  const unsigned char* rows = bitmap->Lock(0, bitmap->height);
  if (rows == nullptr) return 0;
  std::uint64_t sum = 1469598103934665603ull;  // FNV-1a
  for (unsigned y = 0; y < bitmap->height; ++y) {
    for (std::size_t x = 0; x < bitmap->rowBytes(); ++x) {
      // The multiplier is odd, so each step can be undone modulo 2^64: two bitmaps with the same
      // row layout that differ in a single pixel byte cannot share a sum.
      sum = (sum ^ rows[std::size_t{y} * bitmap->stride + x]) * 1099511628211ull;
    }
  }
  bitmap->Unlock(rows);
  return sum;
}

}  // namespace fuzz

// Bitmaps for the fuzz targets, made as the engine makes them (a BitmapBuffer constructed in
// GlobalAlloc memory) and filled with a pattern, and a checksum that tells whether rows changed.
#pragma once

#include <cstdint>

#include "host/bitmap/BitmapBuffer.h"

namespace fuzz {

// The pixel bytes are filled from seed (a Palette8 bitmap gets a palette from it); null when memory
// cannot be had.
BitmapBuffer* NewBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                        unsigned seed);
// A bitmap of like's geometry and format whose rows are left as made, as Watermark makes its result.
BitmapBuffer* NewBlankBitmap(const BitmapBuffer* like);
// Destroys and frees a bitmap from NewBitmap or from the module; null is ignored.
void DeleteBitmap(BitmapBuffer* bitmap);
// A checksum of the pixel bytes of every row (not the padding); 0 when the rows cannot be locked.
std::uint64_t RowsChecksum(const BitmapBuffer* bitmap);

// Owns a bitmap from NewBitmap.
class OwnedBitmap {
 public:
  explicit OwnedBitmap(BitmapBuffer* bitmap) : bitmap_(bitmap) {}
  ~OwnedBitmap() { DeleteBitmap(bitmap_); }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  BitmapBuffer* get() const { return bitmap_; }

 private:
  BitmapBuffer* bitmap_;
};

}  // namespace fuzz

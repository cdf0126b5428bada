// Pixel-run conversion between 24bppRGB, 32bppRGB and 32bppARGB.
#include "host/gdiplus/pixel_conversion.h"

#include <cstring>

#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {

// Copies the run whole when both formats match; otherwise moves the three colour bytes pixel by
// pixel, stepping each pointer by its own format's pixel size.
void ConvertPixels(const std::uint8_t* source, PixelFormat sourceFormat, std::uint8_t* destination,
                   PixelFormat destinationFormat, std::size_t count) {
  const int sourceBytes = BytesPerPixel(sourceFormat);
  const int destinationBytes = BytesPerPixel(destinationFormat);
  if (sourceFormat == destinationFormat) {
    std::memcpy(destination, source, count * static_cast<std::size_t>(sourceBytes));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    destination[0] = source[0];
    destination[1] = source[1];
    destination[2] = source[2];
    // The formats differ here, so no source alpha is carried over: 32bppRGB becomes opaque ARGB,
    // and ARGB to 32bppRGB writes 255 too.
    if (destinationBytes == 4) destination[3] = 0xFF;
    source += sourceBytes;
    destination += destinationBytes;
  }
}

}  // namespace qel::gdiplus

// Bits per pixel of each ImageFormat, as the module counts them: 0 for Unknown and for values past
// the last format.
#pragma once

#include "host/bitmap/BitmapBuffer.h"

constexpr int BitsPerPixel(ImageFormat format) {
  switch (format) {
    case Bgra32:
    case Bgrx32:
    case Rgba32:
    case Cmyk32:
      return 32;
    case Bgr24:
    case Bgr24Alt:
      return 24;
    case Grey8:
    case Palette8:
      return 8;
    case Mono1:
      return 1;
    case Bgr565:
      return 16;
    default:
      return 0;
  }
}

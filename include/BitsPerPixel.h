// Bits per pixel of each ImageFormat, as the module counts them: 0 for Unknown and for values past
// the last format. The numbers are the format table's (host/pixels/image_format.h).
#pragma once

#include "host/bitmap/BitmapBuffer.h"
#include "host/pixels/image_format.h"

constexpr int BitsPerPixel(ImageFormat format) { return qel::pixels::BitsPerPixel(format); }

// Conversion of pixel runs between the formats the stand-in keeps bitmaps in. 24-bit and 32-bit RGB
// pixels become opaque ARGB; going to a format without alpha keeps the colour and drops the alpha.
#pragma once

#include <cstdint>

#include "host/gdiplus/gdiplus.h"

namespace qel::gdiplus {

// Converts count pixels; both formats must have a non-zero BytesPerPixel.
void ConvertPixels(const std::uint8_t* source, PixelFormat sourceFormat, std::uint8_t* destination,
                   PixelFormat destinationFormat, std::size_t count);

}  // namespace qel::gdiplus

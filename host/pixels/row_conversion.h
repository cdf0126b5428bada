// The one converter between the pixel formats of host/pixels/image_format.h: rows (or single
// pixels) of any format into any format but Palette8, through straight-alpha blue-green-red-alpha.
// Formats without alpha read as opaque; writing to one drops the alpha and keeps the colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pixels/image_format.h"

namespace qel::pixels {

// Straight alpha; an array of them is a row of Bgra32 bytes.
struct Bgra {
  std::uint8_t b = 0, g = 0, r = 0, a = 255;
};
static_assert(sizeof(Bgra) == 4);

// True when rows of from can be converted into to: both name a format, and to is not Palette8
// (which would need a palette chosen for it).
bool CanConvert(int from, int to);

// Converts width pixels from the start of a row. palette is the source's colours for Palette8
// (indices past its count read as black; without a palette an index is a grey level). The two rows may be the same memory
// when a pixel of to takes no more bytes than one of from. Nothing happens when !CanConvert.
// Colours: Grey8 is the luma 0.299 R + 0.587 G + 0.114 B; Mono1 is white from a grey of 128 up;
// Cmyk32 is inks, with black taking what the three colours share; Bgr565 scales each channel.
void ConvertRow(const std::uint8_t* from, ImageFormat fromFormat, const qel_palette* palette, std::uint8_t* to,
                ImageFormat toFormat, std::size_t width);

// Swaps the first and third byte of each 3- or 4-byte pixel: blue-green-red rows to the red-green-
// blue order of files and back, alpha kept. The two rows may be the same memory.
void SwapRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t width, std::size_t bytesPerPixel);

// The pixel at column x of a row; opaque black for Unknown and values that name no format.
Bgra PixelAt(const std::uint8_t* row, ImageFormat format, const qel_palette* palette, std::size_t x);

}  // namespace qel::pixels

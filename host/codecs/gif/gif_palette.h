// Reducing 24-bit colour to a GIF palette of at most 256 entries. An image with few enough colours
// keeps them exactly; otherwise median cut over a 5-5-5 histogram picks the palette and each pixel
// takes its nearest entry, with optional Floyd-Steinberg error diffusion.
#pragma once

#include <cstdint>
#include <vector>

#include "host/codecs/common/image_encoders.h"

namespace qel::codecs::detail {

struct IndexedImage {
  std::vector<std::uint8_t> palette;  // red, green, blue per entry
  std::vector<std::uint8_t> indices;  // width x height, packed
  int transparentIndex = -1;          // for pixels with alpha below 128
};

// Fills out with the palette and one index per pixel. Running out of memory throws std::bad_alloc,
// which EncodeToFile reports as OutOfMemory.
void QuantiseForGif(const ImageView& image, bool dither, IndexedImage& out);

}  // namespace qel::codecs::detail

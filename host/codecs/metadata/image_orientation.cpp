// Turning and mirroring decoded pixels to stand as EXIF orientation 1..8 says they are displayed.
// Each destination pixel is read from one source pixel: row by row for the mirror-only cases, in
// cache-sized tiles for the transposing ones.
#include <algorithm>
#include <cstring>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/image_codecs.h"

namespace qel::codecs {
namespace {

constexpr std::uint32_t kTile = 64;

// Where the displayed pixel (x, y) is found in the stored image, for each orientation. The stored
// image is width x height; the displayed one is outWidth x outHeight.
struct SourceMap {
  int orientation;
  std::uint32_t width, height;
  void operator()(std::uint32_t x, std::uint32_t y, std::uint32_t& sx, std::uint32_t& sy) const {
    switch (orientation) {
      case 2: sx = width - 1 - x; sy = y; break;
      case 3: sx = width - 1 - x; sy = height - 1 - y; break;
      case 4: sx = x; sy = height - 1 - y; break;
      case 5: sx = y; sy = x; break;
      case 6: sx = y; sy = height - 1 - x; break;
      case 7: sx = width - 1 - y; sy = height - 1 - x; break;
      case 8: sx = width - 1 - y; sy = x; break;
      default: sx = x; sy = y; break;
    }
  }
};

template <std::size_t kBytes>
void Remap(const DecodedImage& from, std::uint8_t* to, std::size_t toStride, std::uint32_t outWidth,
           std::uint32_t outHeight, int orientation) {
  const SourceMap map{orientation, from.width, from.height};
  const std::uint8_t* source = from.pixels.data();
  for (std::uint32_t tileY = 0; tileY < outHeight; tileY += kTile) {
    for (std::uint32_t tileX = 0; tileX < outWidth; tileX += kTile) {
      const std::uint32_t endY = std::min(outHeight, tileY + kTile);
      const std::uint32_t endX = std::min(outWidth, tileX + kTile);
      for (std::uint32_t y = tileY; y < endY; ++y) {
        std::uint8_t* out = to + static_cast<std::size_t>(y) * toStride + static_cast<std::size_t>(tileX) * kBytes;
        for (std::uint32_t x = tileX; x < endX; ++x, out += kBytes) {
          std::uint32_t sx, sy;
          map(x, y, sx, sy);
          std::memcpy(out, source + static_cast<std::size_t>(sy) * from.stride + static_cast<std::size_t>(sx) * kBytes,
                      kBytes);
        }
      }
    }
  }
}

}  // namespace

DecodeStatus ApplyOrientation(DecodedImage& image, std::size_t rowAlignment) {
  const int orientation = image.metadata.orientation;
  if (orientation < 2 || orientation > 8 || image.pixels.empty()) {
    image.metadata.orientation = 1;
    return DecodeStatus::Ok;
  }
  const bool transposed = orientation >= 5;
  const std::uint32_t outWidth = transposed ? image.height : image.width;
  const std::uint32_t outHeight = transposed ? image.width : image.height;
  const std::size_t stride = detail::AlignedStride(outWidth, image.layout, rowAlignment);
  auto buffer = qel::memory::PixelBuffer::Allocate(stride * outHeight, true);
  if (buffer.empty()) return DecodeStatus::OutOfMemory;
  if (image.layout == PixelLayout::Bgra32) Remap<4>(image, buffer.data(), stride, outWidth, outHeight, orientation);
  else Remap<3>(image, buffer.data(), stride, outWidth, outHeight, orientation);
  image.pixels = std::move(buffer);
  image.width = outWidth;
  image.height = outHeight;
  image.stride = stride;
  if (transposed) std::swap(image.metadata.dpiX, image.metadata.dpiY);
  image.metadata.orientation = 1;
  WriteExifOrientation(image.metadata.exif, 1);
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs

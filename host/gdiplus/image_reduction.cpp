// Block averaging of texels before a large reduction.
#include "host/gdiplus/image_reduction.h"

#include <algorithm>
#include <cmath>

namespace qel::gdiplus {

// Averages the drawn texels over whole blocks into a smaller 32bpp ARGB image and rewrites the
// mapping so that this image covers the same place on the target. The scale picks the block size,
// the loops fill reduced.pixels, and view, texels and toDevice then describe the result to the
// sampler. The view points into reduced.pixels, so it is valid only as long as that buffer is.
bool ReduceForScale(const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                    ReducedImage& reduced) {
  if (toDevice.m12 != 0 || toDevice.m21 != 0) return false;
  const double scaleX = std::fabs(toDevice.m11);
  const double scaleY = std::fabs(toDevice.m22);
  // The negated form also turns away NaN, and a zero scale must not reach the divisions below.
  if (!(scaleX > 0) || !(scaleY > 0)) return false;
  // Rounding down leaves the rest of the reduction to the sampler: at scale 0.3 a block is 3
  // texels and 0.9 remains, while at 0.6 it is 1 and that axis is not averaged.
  const std::int64_t blockX = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(1.0 / scaleX)));
  const std::int64_t blockY = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(1.0 / scaleY)));
  if (blockX == 1 && blockY == 1) return false;

  // Rounded up so that a partial block at the far edge gets a pixel: 10 texels in blocks of 3 make
  // 4, the last averaging one texel.
  const std::int64_t width = (texels.right - texels.left + blockX - 1) / blockX;
  const std::int64_t height = (texels.bottom - texels.top + blockY - 1) / blockY;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  reduced.pixels = qel::memory::PixelBuffer::Allocate(stride * static_cast<std::size_t>(height), false);
  if (reduced.pixels.empty()) return false;
  const int bytes = BytesPerPixel(source.format);
  const bool hasAlpha = source.format == PixelFormat32bppARGB;
  for (std::int64_t y = 0; y < height; ++y) {
    std::uint8_t* out = reduced.pixels.data() + static_cast<std::size_t>(y) * stride;
    const std::int64_t top = texels.top + y * blockY;
    const std::int64_t bottom = std::min(top + blockY, texels.bottom);
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t left = texels.left + x * blockX;
      const std::int64_t right = std::min(left + blockX, texels.right);
      // Colours weighted by alpha, so that transparent texels lend the block no colour.
      double sum[3] = {0, 0, 0};
      double alphaSum = 0;
      for (std::int64_t sy = top; sy < bottom; ++sy) {
        const std::uint8_t* texel = source.pixel(left, sy);
        for (std::int64_t sx = left; sx < right; ++sx, texel += bytes) {
          const double alpha = hasAlpha ? texel[3] : 255.0;
          sum[0] += texel[0] * alpha;
          sum[1] += texel[1] * alpha;
          sum[2] += texel[2] * alpha;
          alphaSum += alpha;
        }
      }
      // Alpha is divided by the texels really in the block, colour by their summed alpha: an
      // opaque texel of 200 beside a transparent one gives colour 200 and alpha 128.
      const double count = static_cast<double>((bottom - top) * (right - left));
      for (int channel = 0; channel < 3; ++channel) {
        out[4 * x + channel] = alphaSum > 0 ? static_cast<std::uint8_t>(std::lround(sum[channel] / alphaSum)) : 0;
      }
      out[4 * x + 3] = static_cast<std::uint8_t>(std::lround(alphaSum / count));
    }
  }
  reduced.view = SourceView{static_cast<UINT>(width), static_cast<UINT>(height), PixelFormat32bppARGB, stride,
                            reduced.pixels.data()};
  reduced.texels = Texels{0, 0, width, height};
  // Takes a reduced coordinate back to the source, x * blockX + texels.left. It goes first in the
  // product because the left matrix acts on a point first.
  const AffineMatrixD toOriginal{static_cast<double>(blockX), 0, 0, static_cast<double>(blockY),
                                 static_cast<double>(texels.left), static_cast<double>(texels.top)};
  reduced.toDevice = Multiply(toOriginal, toDevice);
  return true;
}

}  // namespace qel::gdiplus

// The texel rows that an image drawing reads, copied once as blue, green, red, alpha bytes through
// the colour adjustment, so that sampling reads adjusted texels instead of adjusting at every tap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/gdiplus/image_pixels.h"
#include "host/win/pixel_buffer.h"

namespace qel::gdiplus {

class AdjustedTexels {
 public:
  // Rows [rowFirst, rowEnd) of the texels' columns; OutOfMemory when the copy cannot be had.
  Status Make(const SourceView& source, const Texels& texels, std::int64_t rowFirst, std::int64_t rowEnd,
              const ColourAdjuster& adjuster);
  // The adjusted texel (texels.left, j) and those right of it; j within the rows made.
  const std::uint8_t* row(std::int64_t j) const {
    return pixels_.data() + static_cast<std::size_t>(j - rowFirst_) * columns_ * 4;
  }
  // Texel (i, j), or null outside the texels' columns and the rows made.
  const std::uint8_t* at(std::int64_t i, std::int64_t j) const {
    if (i < left_ || i >= left_ + static_cast<std::int64_t>(columns_) || j < rowFirst_ || j >= rowEnd_) return nullptr;
    return row(j) + static_cast<std::size_t>(i - left_) * 4;
  }

 private:
  qel::memory::PixelBuffer pixels_;
  std::int64_t left_ = 0, rowFirst_ = 0, rowEnd_ = 0;
  std::size_t columns_ = 0;
};

// A mapping into the device split for sampling: the whole-pixel part of its translation (wholeX,
// wholeY) taken out and the rest inverted, so that a page drawn in bands of whole rows samples the
// same points as one drawn at once.
struct SamplingMapping {
  double wholeX = 0, wholeY = 0;
  AffineMatrixD toSource;
};
// False for a degenerate mapping, which draws nothing.
bool SplitForSampling(const AffineMatrixD& toDevice, SamplingMapping& mapping);

// A device range [first, end) from real bounds [low, high), cut to [0, limit).
void DeviceRange(double low, double high, UINT limit, std::int64_t& first, std::int64_t& end);

// The target pixels [x0, x1) x [y0, y1) that can receive any of the texels, widened by reachU and
// reachV texels, through toDevice; false when there are none.
bool DevicePixelsReached(const AffineMatrixD& toDevice, const Texels& texels, double reachU, double reachV,
                         UINT width, UINT height, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0,
                         std::int64_t& y1);

// The texel rows, widened by reach rows either way and cut to the texels, that target pixels
// [x0, x1) x [y0, y1) map back to through toSource (after the whole-pixel shift wholeX, wholeY);
// false when there are none.
bool TexelRowsReached(const AffineMatrixD& toSource, const Texels& texels, std::int64_t x0, std::int64_t x1,
                      std::int64_t y0, std::int64_t y1, double wholeX, double wholeY, double reach,
                      std::int64_t& rowFirst, std::int64_t& rowEnd);

}  // namespace qel::gdiplus

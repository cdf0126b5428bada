// Adjusted texel rows, the device pixels an image can reach, and the rows a block of them reaches.
#include "host/gdiplus/adjusted_texels.h"

#include <algorithm>
#include <cmath>

#include "host/gdiplus/affine.h"

namespace qel::gdiplus {

// Works out which device pixels and which source rows a drawing needs, and copies those rows
// through the colour adjustment. SplitForSampling gives the inverse mapping and the whole-pixel
// shift; DevicePixelsReached maps the widened texel rectangle forward to a pixel block;
// TexelRowsReached takes that block back through the inverse and shift to a row range such as Make
// accepts. Make stores the column origin, row range and column count by which row() and at()
// index, so they are of use only after it has returned Ok.
Status AdjustedTexels::Make(const SourceView& source, const Texels& texels, std::int64_t rowFirst,
                            std::int64_t rowEnd, const ColourAdjuster& adjuster) {
  left_ = texels.left;
  rowFirst_ = rowFirst;
  rowEnd_ = rowEnd;
  columns_ = static_cast<std::size_t>(texels.right - texels.left);
  pixels_ = qel::memory::PixelBuffer::Allocate(columns_ * static_cast<std::size_t>(rowEnd - rowFirst) * 4, false);
  if (pixels_.empty()) return OutOfMemory;
  const int sourceBytes = BytesPerPixel(source.format);
  for (std::int64_t j = rowFirst; j < rowEnd; ++j) {
    const std::uint8_t* from = source.pixel(texels.left, j);
    std::uint8_t* to = pixels_.data() + static_cast<std::size_t>(j - rowFirst) * columns_ * 4;
    for (std::size_t i = 0; i < columns_; ++i, from += sourceBytes, to += 4) {
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
      // A source without alpha gets 255: in a 3-byte format from[3] would already be the next
      // texel's blue, or lie past the last one.
      to[3] = source.format == PixelFormat32bppARGB ? from[3] : 255;
      adjuster.Apply(to);
    }
  }
  return Ok;
}

bool SplitForSampling(const AffineMatrixD& toDevice, SamplingMapping& mapping) {
  // Floor, not truncation, leaves a translation in [0, 1) for negative shifts too: dx = -2.25
  // gives wholeX = -3 and a remainder of 0.75.
  mapping.wholeX = std::floor(toDevice.dx);
  mapping.wholeY = std::floor(toDevice.dy);
  AffineMatrixD local = toDevice;
  local.dx -= mapping.wholeX;
  local.dy -= mapping.wholeY;
  return Invert(local, mapping.toSource);
}

void DeviceRange(double low, double high, UINT limit, std::int64_t& first, std::int64_t& end) {
  // Clamped while still double, so that huge or infinite bounds never reach the integer cast.
  // Bounds -0.5 and 3.2 with limit 10 give [0, 4).
  const double lowClamped = std::clamp(std::floor(low), 0.0, static_cast<double>(limit));
  const double highClamped = std::clamp(std::ceil(high), 0.0, static_cast<double>(limit));
  first = static_cast<std::int64_t>(lowClamped);
  end = static_cast<std::int64_t>(highClamped);
}

bool DevicePixelsReached(const AffineMatrixD& toDevice, const Texels& texels, double reachU, double reachV,
                         UINT width, UINT height, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0,
                         std::int64_t& y1) {
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  // An affine mapping turns the rectangle into a parallelogram, so the four corners alone give its
  // extremes, even when rotated or mirrored.
  const double cornersX[2] = {texels.left - reachU, texels.right + reachU};
  const double cornersY[2] = {texels.top - reachV, texels.bottom + reachV};
  for (double cx : cornersX) {
    for (double cy : cornersY) {
      double x, y;
      Apply(toDevice, cx, cy, x, y);
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  DeviceRange(minX, maxX, width, x0, x1);
  DeviceRange(minY, maxY, height, y0, y1);
  return x0 < x1 && y0 < y1;
}

bool TexelRowsReached(const AffineMatrixD& toSource, const Texels& texels, std::int64_t x0, std::int64_t x1,
                      std::int64_t y0, std::int64_t y1, double wholeX, double wholeY, double reach,
                      std::int64_t& rowFirst, std::int64_t& rowEnd) {
  double minV = HUGE_VAL, maxV = -HUGE_VAL;
  for (std::int64_t cx : {x0, x1}) {
    for (std::int64_t cy : {y0, y1}) {
      double u, v;
      // The shift comes off first because toSource inverts only the mapping that was left after
      // it.
      Apply(toSource, static_cast<double>(cx) - wholeX, static_cast<double>(cy) - wholeY, u, v);
      minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
  }
  // The limits of 1e15 keep the cast within 64 bits when a nearly singular mapping gives enormous
  // rows.
  rowFirst = std::max<std::int64_t>(texels.top,
                                    static_cast<std::int64_t>(std::clamp(std::floor(minV) - reach, -1e15, 1e15)));
  rowEnd = std::min<std::int64_t>(texels.bottom,
                                  static_cast<std::int64_t>(std::clamp(std::ceil(maxV) + reach, -1e15, 1e15)));
  return rowFirst < rowEnd;
}

}  // namespace qel::gdiplus

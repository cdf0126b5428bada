// Adjusted texel rows, and the rows a block of target pixels reaches.
#include "host/gdiplus/adjusted_texels.h"

#include <algorithm>
#include <cmath>

namespace qel::gdiplus {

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
      to[3] = source.format == PixelFormat32bppARGB ? from[3] : 255;
      adjuster.Apply(to);
    }
  }
  return Ok;
}

bool TexelRowsReached(const AffineMatrixD& toSource, const Texels& texels, std::int64_t x0, std::int64_t x1,
                      std::int64_t y0, std::int64_t y1, double wholeX, double wholeY, double reach,
                      std::int64_t& rowFirst, std::int64_t& rowEnd) {
  double minV = HUGE_VAL, maxV = -HUGE_VAL;
  for (std::int64_t cx : {x0, x1}) {
    for (std::int64_t cy : {y0, y1}) {
      double u, v;
      Apply(toSource, static_cast<double>(cx) - wholeX, static_cast<double>(cy) - wholeY, u, v);
      minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
  }
  rowFirst = std::max<std::int64_t>(texels.top,
                                    static_cast<std::int64_t>(std::clamp(std::floor(minV) - reach, -1e15, 1e15)));
  rowEnd = std::min<std::int64_t>(texels.bottom,
                                  static_cast<std::int64_t>(std::clamp(std::ceil(maxV) + reach, -1e15, 1e15)));
  return rowFirst < rowEnd;
}

}  // namespace qel::gdiplus

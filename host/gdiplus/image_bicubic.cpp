// Bicubic sampling of an image under any invertible mapping (the bicubic interpolation modes when
// the world transform turns or mirrors the image). Each target pixel centre is mapped back into
// the image and the texels around it are weighted by the Catmull-Rom cubic, premultiplied by their
// alpha, with transparency outside the texels: transparent texels lend no colour (no dark fringe
// around soft edges) and the image's own edges come out anti-aliased. When the mapping makes the
// image smaller, the cubic is widened to cover every texel a target pixel spans.
#include <algorithm>
#include <cmath>
#include <vector>

#include "host/gdiplus/adjusted_texels.h"
#include "host/gdiplus/image_pixels.h"
#include "host/gdiplus/pixel_blending.h"

namespace qel::gdiplus {
namespace {

// The Catmull-Rom cubic (Keys' kernel with a = -0.5): 1 at 0, 0 at the other integers, so that a
// texel centre mapped onto a pixel centre keeps its value exactly.
double Cubic(double distance) {
  const double d = std::fabs(distance);
  if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
  if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
  return 0;
}

// The taps of one axis at a position in texel units (texel i's centre at i + 0.5): their first
// index, count and normalised weights. widen >= 1 stretches the cubic for reductions.
struct AxisTaps {
  std::int64_t first = 0;
  int count = 0;
  double weight[kMaxBicubicTaps] = {};
};

void TapsAt(double position, double widen, int taps, AxisTaps& out) {
  const double centre = position - 0.5;
  const double reach = 2 * widen;
  out.first = static_cast<std::int64_t>(std::floor(centre - reach)) + 1;
  out.count = taps;
  double sum = 0;
  for (int k = 0; k < taps; ++k) {
    const double weight = Cubic((static_cast<double>(out.first + k) - centre) / widen);
    out.weight[k] = weight;
    sum += weight;
  }
  // The stretched cubic, sampled at whole texels, sums to one only approximately.
  if (widen != 1 && sum != 0) {
    for (int k = 0; k < taps; ++k) out.weight[k] /= sum;
  }
}

// How many texels a device pixel's step spans along each source axis, at least 1: the cubic is
// widened by that much so that a reduction averages instead of skipping texels.
double Widening(double perPixelA, double perPixelB) {
  return std::max(1.0, std::hypot(perPixelA, perPixelB));
}

}  // namespace

Status DrawBicubic(BitmapObject& target, const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                   const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData) {
  SamplingMapping mapping;
  if (!SplitForSampling(toDevice, mapping)) return Ok;  // a degenerate mapping draws nothing
  const double wholeX = mapping.wholeX, wholeY = mapping.wholeY;
  const AffineMatrixD& toSource = mapping.toSource;

  // One device pixel to the right moves (m11, m12) in the image, one down (m21, m22).
  // Past kMaxBicubicTaps texels a pixel the cubic stops widening: such a reduction is sampled.
  const double largest = static_cast<double>(kMaxBicubicTaps) / 4;
  const double widenU = std::min(largest, Widening(toSource.m11, toSource.m21));
  const double widenV = std::min(largest, Widening(toSource.m12, toSource.m22));
  // The open reach of 2 * widen either side of a position holds at most ceil(4 * widen) texels.
  const int tapsU = static_cast<int>(std::ceil(4 * widenU));
  const int tapsV = static_cast<int>(std::ceil(4 * widenV));

  // Device pixels that can receive any of the image: its texels widened by the cubic's reach.
  const double reachU = 2 * widenU + 0.5, reachV = 2 * widenV + 0.5;
  std::int64_t x0, x1, y0, y1;
  if (!DevicePixelsReached(toDevice, texels, reachU, reachV, target.width, target.height, x0, x1, y0, y1)) return Ok;

  // The texel rows those pixels can reach, adjusted by the colour matrix once.
  std::int64_t rowFirst = 0, rowEnd = 0;
  if (!TexelRowsReached(toSource, texels, x0, x1, y0, y1, wholeX, wholeY, 2 * widenV + 2, rowFirst, rowEnd)) return Ok;
  AdjustedTexels adjusted;
  if (adjusted.Make(source, texels, rowFirst, rowEnd, adjuster) != Ok) return OutOfMemory;

  const int destinationBytes = BytesPerPixel(target.format);
  AxisTaps across, down;
  for (std::int64_t y = y0; y < y1; ++y) {
    if (callback != nullptr && callback(callbackData)) return Aborted;
    std::uint8_t* row = target.row(static_cast<UINT>(y));
    const double localY = static_cast<double>(y) - wholeY + 0.5;
    for (std::int64_t x = x0; x < x1; ++x) {
      double u, v;
      Apply(toSource, static_cast<double>(x) - wholeX + 0.5, localY, u, v);
      if (!(u > texels.left - reachU && u < texels.right + reachU && v > texels.top - reachV &&
            v < texels.bottom + reachV))
        continue;
      TapsAt(u, widenU, tapsU, across);
      TapsAt(v, widenV, tapsV, down);
      // Premultiplied sums: alpha, and each colour times its alpha.
      double alpha = 0, blue = 0, green = 0, red = 0;
      for (int b = 0; b < down.count; ++b) {
        const std::int64_t j = down.first + b;
        if (j < rowFirst || j >= rowEnd || down.weight[b] == 0) continue;
        const std::uint8_t* texelRow = adjusted.row(j);
        double rowAlpha = 0, rowBlue = 0, rowGreen = 0, rowRed = 0;
        for (int a = 0; a < across.count; ++a) {
          const std::int64_t i = across.first + a;
          if (i < texels.left || i >= texels.right) continue;
          const std::uint8_t* texel = texelRow + static_cast<std::size_t>(i - texels.left) * 4;
          const double weight = across.weight[a] * texel[3];
          rowAlpha += weight;
          rowBlue += weight * texel[0];
          rowGreen += weight * texel[1];
          rowRed += weight * texel[2];
        }
        alpha += down.weight[b] * rowAlpha;
        blue += down.weight[b] * rowBlue;
        green += down.weight[b] * rowGreen;
        red += down.weight[b] * rowRed;
      }
      // The cubic's lobes overshoot near edges: alpha is kept within [0, 255] and each colour within
      // [0, 255] of its straight value.
      if (!(alpha >= 0.5)) continue;
      const double straight = 1.0 / alpha;
      const auto channel = [&](double premultiplied) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(premultiplied * straight), 0L, 255L));
      };
      const std::uint8_t colour[3] = {channel(blue), channel(green), channel(red)};
      BlendPixel(colour, static_cast<std::uint8_t>(std::min(std::lround(alpha), 255L)),
                 row + static_cast<std::size_t>(x) * destinationBytes, target.format);
    }
  }
  return Ok;
}

}  // namespace qel::gdiplus

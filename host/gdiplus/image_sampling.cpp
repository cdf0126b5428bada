// Mapping an image onto a bitmap: whole-pixel copies, and bilinear sampling in general and for
// mappings that only scale and translate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "host/gdiplus/adjusted_texels.h"
#include "host/gdiplus/image_pixels.h"
#include "host/gdiplus/pixel_blending.h"

namespace qel::gdiplus {
namespace {

// Any invertible mapping: each target pixel centre mapped back into the image.
Status DrawBilinearGeneral(BitmapObject& target, const SourceView& source, const Texels& texels,
                           const AffineMatrixD& toDevice, const ColourAdjuster& adjuster, DrawImageAbort callback,
                           void* callbackData) {
  SamplingMapping mapping;
  if (!SplitForSampling(toDevice, mapping)) return Ok;  // a degenerate mapping draws nothing
  const double wholeX = mapping.wholeX, wholeY = mapping.wholeY;
  const AffineMatrixD& toSource = mapping.toSource;

  // Device pixels that can receive any of the image: its texels widened by half a texel.
  std::int64_t x0, x1, y0, y1;
  if (!DevicePixelsReached(toDevice, texels, 0.5, 0.5, target.width, target.height, x0, x1, y0, y1)) return Ok;

  // The texel rows those pixels can reach, adjusted by the colour matrix once.
  std::int64_t rowFirst = 0, rowEnd = 0;
  if (!TexelRowsReached(toSource, texels, x0, x1, y0, y1, wholeX, wholeY, 2, rowFirst, rowEnd)) return Ok;
  AdjustedTexels adjusted;
  if (adjusted.Make(source, texels, rowFirst, rowEnd, adjuster) != Ok) return OutOfMemory;
  auto texel = [&](std::int64_t i, std::int64_t j) { return adjusted.at(i, j); };

  const int destinationBytes = BytesPerPixel(target.format);
  for (std::int64_t y = y0; y < y1; ++y) {
    if (callback != nullptr && callback(callbackData)) return Aborted;
    std::uint8_t* row = target.row(static_cast<UINT>(y));
    const double localY = static_cast<double>(y) - wholeY + 0.5;
    for (std::int64_t x = x0; x < x1; ++x) {
      double u, v;
      Apply(toSource, static_cast<double>(x) - wholeX + 0.5, localY, u, v);
      const double p = u - 0.5, q = v - 0.5;
      const double i0 = std::floor(p), j0 = std::floor(q);
      if (i0 < texels.left - 1 || i0 >= texels.right || j0 < texels.top - 1 || j0 >= texels.bottom) continue;
      const double fx = p - i0, fy = q - j0;
      const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      const std::int64_t ti = static_cast<std::int64_t>(i0), tj = static_cast<std::int64_t>(j0);
      const std::uint8_t* taps[4] = {texel(ti, tj), texel(ti + 1, tj), texel(ti, tj + 1), texel(ti + 1, tj + 1)};
      double alpha = 0, blue = 0, green = 0, red = 0;
      for (int k = 0; k < 4; ++k) {
        if (taps[k] == nullptr || weights[k] == 0) continue;
        const double weight = weights[k] * taps[k][3];
        alpha += weight;
        blue += weight * taps[k][0];
        green += weight * taps[k][1];
        red += weight * taps[k][2];
      }
      const long alphaByte = std::lround(alpha);
      if (alphaByte <= 0) continue;
      const std::uint8_t colour[3] = {static_cast<std::uint8_t>(std::lround(blue / alpha)),
                                      static_cast<std::uint8_t>(std::lround(green / alpha)),
                                      static_cast<std::uint8_t>(std::lround(red / alpha))};
      BlendPixel(colour, static_cast<std::uint8_t>(std::min(alphaByte, 255L)),
                 row + static_cast<std::size_t>(x) * destinationBytes, target.format);
    }
  }
  return Ok;
}

// Bilinear sampling when the mapping only scales and translates: each column's taps and weights
// and each row's are found once, every texel row that is needed is interpolated across once
// (premultiplied, in single precision), and two such rows are mixed for each destination row.
// Everything depends on page positions alone, so bands of whole rows sample as one band does.
Status DrawBilinearAxisAligned(BitmapObject& target, const SourceView& source, const Texels& texels,
                               const AffineMatrixD& toDevice, const ColourAdjuster& adjuster, DrawImageAbort callback,
                               void* callbackData) {
  const double scaleX = toDevice.m11, scaleY = toDevice.m22;
  if (scaleX == 0 || scaleY == 0) return Ok;  // a degenerate mapping draws nothing
  const double wholeX = std::floor(toDevice.dx), wholeY = std::floor(toDevice.dy);
  const double fractionX = toDevice.dx - wholeX, fractionY = toDevice.dy - wholeY;

  // Device pixels that can receive any of the image: its texels widened by half a texel.
  const double leftEdge = (texels.left - 0.5) * scaleX + toDevice.dx;
  const double rightEdge = (texels.right + 0.5) * scaleX + toDevice.dx;
  const double topEdge = (texels.top - 0.5) * scaleY + toDevice.dy;
  const double bottomEdge = (texels.bottom + 0.5) * scaleY + toDevice.dy;
  std::int64_t x0, x1, y0, y1;
  DeviceRange(std::min(leftEdge, rightEdge), std::max(leftEdge, rightEdge), target.width, x0, x1);
  DeviceRange(std::min(topEdge, bottomEdge), std::max(topEdge, bottomEdge), target.height, y0, y1);
  if (x0 >= x1 || y0 >= y1) return Ok;

  // The first of the two texels a position falls between, and the weights of both (0 outside).
  struct Tap {
    std::int64_t index;
    float weight[2];
  };
  auto tapAt = [](double position, std::int64_t low, std::int64_t high) {
    // Far outside the image both taps are empty; the clamp keeps the index representable.
    const double first = std::floor(std::clamp(position, -1e15, 1e15));
    const double fraction = position - first;
    Tap tap{};
    tap.index = static_cast<std::int64_t>(first);
    tap.weight[0] = tap.index >= low && tap.index < high ? static_cast<float>(1 - fraction) : 0.0f;
    tap.weight[1] = tap.index + 1 >= low && tap.index + 1 < high ? static_cast<float>(fraction) : 0.0f;
    return tap;
  };
  std::vector<Tap> columnTaps, rowTaps;
  std::vector<float> interpolated[2];
  try {
    columnTaps.resize(static_cast<std::size_t>(x1 - x0));
    rowTaps.resize(static_cast<std::size_t>(y1 - y0));
    interpolated[0].resize(columnTaps.size() * 4);
    interpolated[1].resize(columnTaps.size() * 4);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  for (std::int64_t x = x0; x < x1; ++x) {
    const double u = (static_cast<double>(x) - wholeX + 0.5 - fractionX) / scaleX;
    columnTaps[static_cast<std::size_t>(x - x0)] = tapAt(u - 0.5, texels.left, texels.right);
  }
  std::int64_t rowFirst = texels.bottom, rowEnd = texels.top;
  for (std::int64_t y = y0; y < y1; ++y) {
    const double v = (static_cast<double>(y) - wholeY + 0.5 - fractionY) / scaleY;
    const Tap tap = tapAt(v - 0.5, texels.top, texels.bottom);
    rowTaps[static_cast<std::size_t>(y - y0)] = tap;
    for (int k = 0; k < 2; ++k) {
      if (tap.weight[k] == 0) continue;
      rowFirst = std::min(rowFirst, tap.index + k);
      rowEnd = std::max(rowEnd, tap.index + k + 1);
    }
  }
  if (rowFirst >= rowEnd) return Ok;

  // The texel rows those pixels reach, adjusted by the colour matrix once.
  AdjustedTexels adjusted;
  if (adjusted.Make(source, texels, rowFirst, rowEnd, adjuster) != Ok) return OutOfMemory;

  // Texel row j interpolated across at every column, premultiplied: blue, green, red, alpha.
  std::int64_t interpolatedRow[2] = {INT64_MIN, INT64_MIN};
  auto rowAcross = [&](std::int64_t j) -> const float* {
    for (int slot = 0; slot < 2; ++slot) {
      if (interpolatedRow[slot] == j) return interpolated[slot].data();
    }
    const int slot = interpolatedRow[0] < interpolatedRow[1] ? 0 : 1;
    interpolatedRow[slot] = j;
    float* out = interpolated[slot].data();
    const std::uint8_t* texelRow = adjusted.row(j);
    for (const Tap& tap : columnTaps) {
      float blue = 0, green = 0, red = 0, alpha = 0;
      for (int k = 0; k < 2; ++k) {
        if (tap.weight[k] == 0) continue;
        const std::uint8_t* texel = texelRow + static_cast<std::size_t>(tap.index + k - texels.left) * 4;
        const float weight = tap.weight[k] * texel[3];
        blue += weight * texel[0], green += weight * texel[1], red += weight * texel[2], alpha += weight;
      }
      out[0] = blue, out[1] = green, out[2] = red, out[3] = alpha;
      out += 4;
    }
    return interpolated[slot].data();
  };

  const int destinationBytes = BytesPerPixel(target.format);
  for (std::int64_t y = y0; y < y1; ++y) {
    if (callback != nullptr && callback(callbackData)) return Aborted;
    const Tap& tap = rowTaps[static_cast<std::size_t>(y - y0)];
    if (tap.weight[0] == 0 && tap.weight[1] == 0) continue;
    // A row missing on one side is mixed in with weight 0 from the other side's row.
    const float* upper = tap.weight[0] != 0 ? rowAcross(tap.index) : nullptr;
    const float* lower = tap.weight[1] != 0 ? rowAcross(tap.index + 1) : nullptr;
    const float upperWeight = tap.weight[0], lowerWeight = tap.weight[1];
    if (upper == nullptr) upper = lower;
    if (lower == nullptr) lower = upper;
    std::uint8_t* out = target.row(static_cast<UINT>(y)) + static_cast<std::size_t>(x0) * destinationBytes;
    for (std::size_t c = 0; c < columnTaps.size(); ++c, out += destinationBytes) {
      const float* a = upper + c * 4;
      const float* b = lower + c * 4;
      const float alpha = upperWeight * a[3] + lowerWeight * b[3];
      if (alpha < 0.5f) continue;
      const float scale = 1.0f / alpha;
      const std::uint8_t colour[3] = {
          static_cast<std::uint8_t>(std::min(255.0f, (upperWeight * a[0] + lowerWeight * b[0]) * scale + 0.5f)),
          static_cast<std::uint8_t>(std::min(255.0f, (upperWeight * a[1] + lowerWeight * b[1]) * scale + 0.5f)),
          static_cast<std::uint8_t>(std::min(255.0f, (upperWeight * a[2] + lowerWeight * b[2]) * scale + 0.5f))};
      const auto alphaByte = static_cast<std::uint8_t>(std::min(255.0f, alpha + 0.5f));
      if (target.format == PixelFormat24bppRGB) {
        BlendOverOpaque(colour, alphaByte, out);
      } else {
        BlendPixel(colour, alphaByte, out, target.format);
      }
    }
  }
  return Ok;
}

}  // namespace

Status DrawExact(BitmapObject& target, const SourceView& source, const Texels& texels, std::int64_t offsetX,
                 std::int64_t offsetY, const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData) {
  const std::int64_t x0 = std::max<std::int64_t>(texels.left + offsetX, 0);
  const std::int64_t x1 = std::min<std::int64_t>(texels.right + offsetX, target.width);
  const std::int64_t y0 = std::max<std::int64_t>(texels.top + offsetY, 0);
  const std::int64_t y1 = std::min<std::int64_t>(texels.bottom + offsetY, target.height);
  if (x0 >= x1 || y0 >= y1) return Ok;
  const int destinationBytes = BytesPerPixel(target.format);
  for (std::int64_t y = y0; y < y1; ++y) {
    if (callback != nullptr && callback(callbackData)) return Aborted;
    CompositeRun(source.pixel(x0 - offsetX, y - offsetY), source.format,
                 target.row(static_cast<UINT>(y)) + static_cast<std::size_t>(x0) * destinationBytes, target.format,
                 static_cast<std::size_t>(x1 - x0), adjuster);
  }
  return Ok;
}

Status DrawBilinear(BitmapObject& target, const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                    const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData) {
  if (toDevice.m12 == 0 && toDevice.m21 == 0) {
    return DrawBilinearAxisAligned(target, source, texels, toDevice, adjuster, callback, callbackData);
  }
  return DrawBilinearGeneral(target, source, texels, toDevice, adjuster, callback, callbackData);
}

}  // namespace qel::gdiplus

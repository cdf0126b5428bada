// GdipDrawImageRectRect: an image drawn through the colour matrix and the world transform, blended
// source-over into the context's bitmap and cut at its edges. When the whole mapping is a
// translation by whole pixels, every destination pixel is the blend of exactly one source pixel;
// otherwise each destination pixel centre is mapped back into the image and sampled bilinearly
// (premultiplied, with transparency outside the source rectangle).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/blend.h"
#include "host/gdiplus/colour_adjust.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"

using namespace qel::gdiplus;

namespace {

struct SourceView {
  UINT width = 0;
  UINT height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  std::size_t stride = 0;
  const std::uint8_t* memory = nullptr;
  const std::uint8_t* pixel(std::int64_t x, std::int64_t y) const {
    return memory + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * BytesPerPixel(format);
  }
};

// destination = round((source * alpha + destination * (255 - alpha)) / 255) for n bytes, in 16-bit
// arithmetic so that the loop vectorises (the build's -O2 cost model would leave it scalar).
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic"))) void BlendBytes(const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::size_t n,
                std::uint8_t alpha) {
  const std::uint16_t sourceWeight = alpha;
  const std::uint16_t destinationWeight = static_cast<std::uint16_t>(255 - alpha);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t biased =
        static_cast<std::uint16_t>(source[i] * sourceWeight + destination[i] * destinationWeight + 128);
    destination[i] = static_cast<std::uint8_t>((biased + (biased >> 8)) >> 8);
  }
}

// Straight-alpha blue-green-red-alpha pixels, their alpha mapped through table, over 24-bit pixels.
void BlendArgbOverBgr(const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::size_t count,
                      const std::uint8_t* __restrict table) {
  for (std::size_t i = 0; i < count; ++i, source += 4, destination += 3) {
    const std::uint32_t alpha = table[source[3]];
    const std::uint32_t rest = 255 - alpha;
    destination[0] = static_cast<std::uint8_t>(DivideBy255(source[0] * alpha + destination[0] * rest));
    destination[1] = static_cast<std::uint8_t>(DivideBy255(source[1] * alpha + destination[1] * rest));
    destination[2] = static_cast<std::uint8_t>(DivideBy255(source[2] * alpha + destination[2] * rest));
  }
}

// One straight-alpha pixel onto a destination pixel of the target's format.
inline void BlendPixel(const std::uint8_t* bgr, std::uint8_t alpha, std::uint8_t* destination, PixelFormat format) {
  if (alpha == 0) return;
  if (format == PixelFormat32bppARGB) {
    BlendOverStraight(bgr, alpha, destination);
  } else {
    BlendOverOpaque(bgr, alpha, destination);
  }
}

// count source pixels onto count destination pixels, one to one.
void CompositeRun(const std::uint8_t* source, PixelFormat sourceFormat, std::uint8_t* destination,
                  PixelFormat destinationFormat, std::size_t count, const ColourAdjuster& adjuster) {
  const int sourceBytes = BytesPerPixel(sourceFormat);
  const int destinationBytes = BytesPerPixel(destinationFormat);
  const bool sourceOpaque = sourceFormat != PixelFormat32bppARGB;
  const bool tableOnly = adjuster.kind() == ColourAdjuster::Kind::Identity ||
                         adjuster.kind() == ColourAdjuster::Kind::AlphaOnly;
  if (tableOnly && sourceOpaque) {
    const std::uint8_t alpha = adjuster.alphaTable()[255];
    if (alpha == 0) return;
    if (sourceFormat == PixelFormat24bppRGB && destinationFormat == PixelFormat24bppRGB) {
      if (alpha == 255) {
        std::memcpy(destination, source, count * 3);
      } else {
        BlendBytes(source, destination, count * 3, alpha);
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
      BlendPixel(source, alpha, destination, destinationFormat);
    }
    return;
  }
  if (tableOnly && destinationFormat == PixelFormat24bppRGB) {
    BlendArgbOverBgr(source, destination, count, adjuster.alphaTable().data());
    return;
  }
  if (tableOnly) {
    const auto& table = adjuster.alphaTable();
    for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
      BlendPixel(source, table[source[3]], destination, destinationFormat);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
    std::uint8_t pixel[4] = {source[0], source[1], source[2], sourceOpaque ? std::uint8_t{255} : source[3]};
    adjuster.Apply(pixel);
    BlendPixel(pixel, pixel[3], destination, destinationFormat);
  }
}

// value rounded to the nearest integer when it is within a thousandth of one.
bool NearInteger(double value, std::int64_t& integer) {
  const double rounded = std::nearbyint(value);
  if (std::fabs(value - rounded) > 1e-3 || std::fabs(rounded) > 1e15) return false;
  integer = static_cast<std::int64_t>(rounded);
  return true;
}

bool NearOne(double value) { return std::fabs(value - 1.0) < 1e-9; }

// A device range [low, high) from real bounds, cut to [0, limit).
void DeviceRange(double low, double high, UINT limit, std::int64_t& first, std::int64_t& end) {
  const double lowClamped = std::clamp(std::floor(low), 0.0, static_cast<double>(limit));
  const double highClamped = std::clamp(std::ceil(high), 0.0, static_cast<double>(limit));
  first = static_cast<std::int64_t>(lowClamped);
  end = static_cast<std::int64_t>(highClamped);
}

struct Texels {
  std::int64_t left, top, right, bottom;  // [left, right) x [top, bottom) of the image
};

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
  // The whole-pixel part of the translation is taken out and the device pixel shifted by it exactly,
  // so that a page drawn in bands of whole rows samples the same points as one drawn at once.
  const double wholeX = std::floor(toDevice.dx);
  const double wholeY = std::floor(toDevice.dy);
  AffineMatrixD local = toDevice;
  local.dx -= wholeX;
  local.dy -= wholeY;
  AffineMatrixD toSource;
  if (!Invert(local, toSource)) return Ok;  // a degenerate mapping draws nothing

  // Device pixels that can receive any of the image: its texels widened by half a texel.
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  const double cornersX[2] = {texels.left - 0.5, texels.right + 0.5};
  const double cornersY[2] = {texels.top - 0.5, texels.bottom + 0.5};
  for (double cx : cornersX) {
    for (double cy : cornersY) {
      double x, y;
      Apply(toDevice, cx, cy, x, y);
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  std::int64_t x0, x1, y0, y1;
  DeviceRange(minX, maxX, target.width, x0, x1);
  DeviceRange(minY, maxY, target.height, y0, y1);
  if (x0 >= x1 || y0 >= y1) return Ok;

  // The texel rows those pixels can reach, adjusted by the colour matrix once.
  double minV = HUGE_VAL, maxV = -HUGE_VAL;
  for (std::int64_t cx : {x0, x1}) {
    for (std::int64_t cy : {y0, y1}) {
      double u, v;
      Apply(toSource, static_cast<double>(cx) - wholeX, static_cast<double>(cy) - wholeY, u, v);
      minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
  }
  const std::int64_t rowFirst =
      std::max<std::int64_t>(texels.top, static_cast<std::int64_t>(std::clamp(std::floor(minV) - 2, -1e15, 1e15)));
  const std::int64_t rowEnd =
      std::min<std::int64_t>(texels.bottom, static_cast<std::int64_t>(std::clamp(std::ceil(maxV) + 2, -1e15, 1e15)));
  if (rowFirst >= rowEnd) return Ok;
  const std::size_t columns = static_cast<std::size_t>(texels.right - texels.left);
  const std::size_t rows = static_cast<std::size_t>(rowEnd - rowFirst);
  qel::memory::PixelBuffer adjusted = qel::memory::PixelBuffer::Allocate(columns * rows * 4, false);
  if (adjusted.empty()) return OutOfMemory;
  const int sourceBytes = BytesPerPixel(source.format);
  for (std::size_t j = 0; j < rows; ++j) {
    const std::uint8_t* from = source.pixel(texels.left, rowFirst + static_cast<std::int64_t>(j));
    std::uint8_t* to = adjusted.data() + j * columns * 4;
    for (std::size_t i = 0; i < columns; ++i, from += sourceBytes, to += 4) {
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
      to[3] = source.format == PixelFormat32bppARGB ? from[3] : 255;
      adjuster.Apply(to);
    }
  }
  auto texel = [&](std::int64_t i, std::int64_t j) -> const std::uint8_t* {
    if (i < texels.left || i >= texels.right || j < rowFirst || j >= rowEnd) return nullptr;
    return adjusted.data() + (static_cast<std::size_t>(j - rowFirst) * columns + static_cast<std::size_t>(i - texels.left)) * 4;
  };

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
  const std::size_t columns = static_cast<std::size_t>(texels.right - texels.left);
  qel::memory::PixelBuffer adjusted =
      qel::memory::PixelBuffer::Allocate(columns * static_cast<std::size_t>(rowEnd - rowFirst) * 4, false);
  if (adjusted.empty()) return OutOfMemory;
  const int sourceBytes = BytesPerPixel(source.format);
  for (std::int64_t j = rowFirst; j < rowEnd; ++j) {
    const std::uint8_t* from = source.pixel(texels.left, j);
    std::uint8_t* to = adjusted.data() + static_cast<std::size_t>(j - rowFirst) * columns * 4;
    for (std::size_t i = 0; i < columns; ++i, from += sourceBytes, to += 4) {
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
      to[3] = source.format == PixelFormat32bppARGB ? from[3] : 255;
      adjuster.Apply(to);
    }
  }

  // Texel row j interpolated across at every column, premultiplied: blue, green, red, alpha.
  std::int64_t interpolatedRow[2] = {INT64_MIN, INT64_MIN};
  auto rowAcross = [&](std::int64_t j) -> const float* {
    for (int slot = 0; slot < 2; ++slot) {
      if (interpolatedRow[slot] == j) return interpolated[slot].data();
    }
    const int slot = interpolatedRow[0] < interpolatedRow[1] ? 0 : 1;
    interpolatedRow[slot] = j;
    float* out = interpolated[slot].data();
    const std::uint8_t* texelRow = adjusted.data() + static_cast<std::size_t>(j - rowFirst) * columns * 4;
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

Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL destinationX, REAL destinationY,
                             REAL destinationWidth, REAL destinationHeight, REAL sourceX, REAL sourceY,
                             REAL sourceWidth, REAL sourceHeight, Unit sourceUnit,
                             const GpImageAttributes* attributes, DrawImageAbort callback, void* callbackData) {
  GraphicsObject* context = FindGraphics(graphics);
  BitmapObject* bitmap = FindBitmap(image);
  if (context == nullptr || bitmap == nullptr || context->target == nullptr) return InvalidParameter;
  const ImageAttributesObject* imageAttributes = nullptr;
  if (attributes != nullptr) {
    imageAttributes = FindImageAttributes(attributes);
    if (imageAttributes == nullptr) return InvalidParameter;
  }
  if (sourceUnit != UnitPixel) return NotImplemented;
  const double values[8] = {destinationX, destinationY, destinationWidth, destinationHeight,
                            sourceX,      sourceY,      sourceWidth,      sourceHeight};
  for (double value : values) {
    if (!std::isfinite(value)) return InvalidParameter;
  }
  if (sourceWidth <= 0 || sourceHeight <= 0) return InvalidParameter;
  BitmapObject& target = *context->target;
  if (target.locked || bitmap->locked) return ObjectBusy;
  if (destinationWidth == 0 || destinationHeight == 0) return Ok;

  // The image's texels inside the source rectangle.
  const double imageWidth = bitmap->width, imageHeight = bitmap->height;
  Texels texels;
  texels.left = static_cast<std::int64_t>(std::floor(std::clamp<double>(sourceX, 0, imageWidth)));
  texels.top = static_cast<std::int64_t>(std::floor(std::clamp<double>(sourceY, 0, imageHeight)));
  texels.right = static_cast<std::int64_t>(std::ceil(std::clamp(double{sourceX} + sourceWidth, 0.0, imageWidth)));
  texels.bottom = static_cast<std::int64_t>(std::ceil(std::clamp(double{sourceY} + sourceHeight, 0.0, imageHeight)));
  if (texels.left >= texels.right || texels.top >= texels.bottom) return Ok;

  // Drawing a bitmap onto itself reads from a copy taken first.
  SourceView source{bitmap->width, bitmap->height, bitmap->format, static_cast<std::size_t>(bitmap->stride),
                    bitmap->memory};
  qel::memory::PixelBuffer selfCopy;
  if (bitmap == &target) {
    const std::size_t bytes = static_cast<std::size_t>(bitmap->stride) * bitmap->height;
    selfCopy = qel::memory::PixelBuffer::Allocate(bytes, false);
    if (selfCopy.empty()) return OutOfMemory;
    std::memcpy(selfCopy.data(), bitmap->memory, bytes);
    source.memory = selfCopy.data();
  }

  const ColourAdjustment* adjustment = nullptr;
  if (imageAttributes != nullptr) {
    if (imageAttributes->bitmapAdjustment) {
      adjustment = &*imageAttributes->bitmapAdjustment;
    } else if (imageAttributes->defaultAdjustment) {
      adjustment = &*imageAttributes->defaultAdjustment;
    }
  }
  const ColourAdjuster adjuster(adjustment);

  // Source pixel coordinates to page coordinates, then through the world transform to the bitmap.
  const double scaleX = double{destinationWidth} / sourceWidth;
  const double scaleY = double{destinationHeight} / sourceHeight;
  const AffineMatrixD toPage{scaleX, 0, 0, scaleY, destinationX - sourceX * scaleX, destinationY - sourceY * scaleY};
  const AffineMatrixD toDevice = Multiply(toPage, ToDouble(context->world));

  // A transform that is not finite (a rotation by NaN, say) maps the image nowhere.
  const double entries[6] = {toDevice.m11, toDevice.m12, toDevice.m21, toDevice.m22, toDevice.dx, toDevice.dy};
  for (double entry : entries) {
    if (!std::isfinite(entry)) return Ok;
  }

  std::int64_t offsetX = 0, offsetY = 0, whole = 0;
  const bool wholePixels = toDevice.m12 == 0 && toDevice.m21 == 0 && NearOne(toDevice.m11) && NearOne(toDevice.m22) &&
                           NearInteger(toDevice.dx, offsetX) && NearInteger(toDevice.dy, offsetY) &&
                           NearInteger(sourceX, whole) && NearInteger(sourceY, whole) &&
                           NearInteger(double{sourceX} + sourceWidth, whole) &&
                           NearInteger(double{sourceY} + sourceHeight, whole);
  if (wholePixels) {
    return DrawExact(target, source, texels, offsetX, offsetY, adjuster, callback, callbackData);
  }
  if (toDevice.m12 == 0 && toDevice.m21 == 0) {
    return DrawBilinearAxisAligned(target, source, texels, toDevice, adjuster, callback, callbackData);
  }
  return DrawBilinear(target, source, texels, toDevice, adjuster, callback, callbackData);
}

// The pixel work of image drawing: a read-only view of an image's rows, the rectangle of texels
// being drawn, blending runs of pixels through a colour adjustment, and the two ways of mapping an
// image onto a bitmap (one source pixel a destination pixel, bilinear or bicubic sampling).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/colour_adjust.h"
#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {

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

struct Texels {
  std::int64_t left, top, right, bottom;  // [left, right) x [top, bottom) of the image
};

// count source pixels onto count destination pixels, one to one, through the adjustment.
void CompositeRun(const std::uint8_t* source, PixelFormat sourceFormat, std::uint8_t* destination,
                  PixelFormat destinationFormat, std::size_t count, const ColourAdjuster& adjuster);

// Source texel (x, y) onto target pixel (x + offsetX, y + offsetY), for the texels that land inside.
Status DrawExact(BitmapObject& target, const SourceView& source, const Texels& texels, std::int64_t offsetX,
                 std::int64_t offsetY, const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData);

// Each target pixel centre mapped back through toDevice (texel coordinates to target pixels) and
// sampled bilinearly, premultiplied, with transparency outside the texels. Mappings that only scale
// and translate take a faster road with the same sampling.
Status DrawBilinear(BitmapObject& target, const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                    const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData);

// The most texels that the bicubic filter weighs along one axis for one target pixel.
inline constexpr int kMaxBicubicTaps = 64;

// Each target pixel centre mapped back through toDevice and sampled with the Catmull-Rom cubic,
// premultiplied, with transparency outside the texels; widened when the mapping shrinks the image.
Status DrawBicubic(BitmapObject& target, const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                   const ColourAdjuster& adjuster, DrawImageAbort callback, void* callbackData);

}  // namespace qel::gdiplus

// GdipDrawImageRectRect: an image drawn through the colour matrix and the world transform, blended
// source-over into the context's bitmap and cut at its edges. When the whole mapping is a
// translation by whole pixels, every destination pixel is the blend of exactly one source pixel;
// otherwise each destination pixel centre is mapped back into the image and sampled bilinearly, or
// with the bicubic filter when a bicubic mode draws it turned or mirrored (premultiplied, with
// transparency outside the source rectangle).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/colour_adjust.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/image_pixels.h"
#include "host/gdiplus/image_reduction.h"

using namespace qel::gdiplus;

namespace {

// value rounded to the nearest integer when it is within a thousandth of one.
bool NearInteger(double value, std::int64_t& integer) {
  const double rounded = std::nearbyint(value);
  if (std::fabs(value - rounded) > 1e-3 || std::fabs(rounded) > 1e15) return false;
  integer = static_cast<std::int64_t>(rounded);
  return true;
}

bool NearOne(double value) { return std::fabs(value - 1.0) < 1e-9; }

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
  // The bicubic modes sample turned and mirrored images with the cubic filter.
  const InterpolationMode mode = context->interpolation;
  const bool turnsOrMirrors = toDevice.m12 != 0 || toDevice.m21 != 0 || toDevice.m11 < 0 || toDevice.m22 < 0;
  if (turnsOrMirrors && (mode == InterpolationModeBicubic || mode == InterpolationModeHighQualityBicubic))
    return DrawBicubic(target, source, texels, toDevice, adjuster, callback, callbackData);
  // The high-quality modes average the texels first when the image is made much smaller.
  if (mode == InterpolationModeHighQuality || mode == InterpolationModeHighQualityBilinear ||
      mode == InterpolationModeHighQualityBicubic) {
    ReducedImage reduced;
    if (ReduceForScale(source, texels, toDevice, reduced))
      return DrawBilinear(target, reduced.view, reduced.texels, reduced.toDevice, adjuster, callback, callbackData);
  }
  return DrawBilinear(target, source, texels, toDevice, adjuster, callback, callbackData);
}

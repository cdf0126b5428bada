// A GDI+ bitmap's rows as the glyph rasteriser draws into them, shared by the string and the path
// drawing calls.
#pragma once

#include <cmath>

#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/text/glyph_rasteriser.h"

namespace qel::gdiplus {

// bytesPerPixel is 0 when the bitmap's format is not one the rasteriser draws into.
inline RasterTarget RasterTargetOf(const BitmapObject& bitmap) {
  RasterTarget target;
  target.memory = bitmap.memory;
  target.width = static_cast<int>(bitmap.width);
  target.height = static_cast<int>(bitmap.height);
  target.stride = bitmap.stride;
  target.bytesPerPixel = BytesPerPixel(bitmap.format);
  target.straightAlpha = bitmap.format == PixelFormat32bppARGB;
  return target;
}

// The bitmap as a raster target that may be drawn into, its shared rows first made its own;
// NotImplemented when its format is not one the rasteriser draws into.
inline Status WritableRasterTarget(BitmapObject& bitmap, RasterTarget& target) {
  const Status owned = MakeMemoryOwn(bitmap);
  if (owned != Ok) return owned;
  target = RasterTargetOf(bitmap);
  return target.bytesPerPixel == 0 ? NotImplemented : Ok;
}

// Gives target the whole pixels of the context's world translation as its shift, so that drawing
// through graphics.worldRest lands where the world puts it; false when the shift is so far that
// nothing can land on any bitmap.
inline bool ShiftByWorld(const GraphicsObject& graphics, RasterTarget& target) {
  if (!(std::fabs(graphics.worldShiftX) < 0x1p40 && std::fabs(graphics.worldShiftY) < 0x1p40)) return false;
  target.shiftX = static_cast<long long>(graphics.worldShiftX);
  target.shiftY = static_cast<long long>(graphics.worldShiftY);
  return true;
}

}  // namespace qel::gdiplus

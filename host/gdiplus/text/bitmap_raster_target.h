// A GDI+ bitmap's rows as the glyph rasteriser draws into them, shared by the string and the path
// drawing calls.
#pragma once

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

}  // namespace qel::gdiplus

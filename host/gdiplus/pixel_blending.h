// One straight-alpha pixel blended onto a pixel of a bitmap's format, shared by the image drawing
// roads.
#pragma once

#include <cstdint>

#include "host/gdiplus/blend.h"
#include "host/gdiplus/gdiplus.h"

namespace qel::gdiplus {

inline void BlendPixel(const std::uint8_t* bgr, std::uint8_t alpha, std::uint8_t* destination, PixelFormat format) {
  if (alpha == 0) return;
  if (format == PixelFormat32bppARGB) {
    BlendOverStraight(bgr, alpha, destination);
  } else {
    BlendOverOpaque(bgr, alpha, destination);
  }
}

}  // namespace qel::gdiplus

// The pre-filter of high-quality interpolation: an image made smaller by more than half is first
// averaged over whole blocks of texels (straight alpha weighted by coverage), so that bilinear
// sampling of the reduced texels sees every source pixel instead of skipping most of them.
#pragma once

#include <cstdint>

#include "host/gdiplus/image_pixels.h"
#include "host/win/pixel_buffer.h"

namespace qel::gdiplus {

struct ReducedImage {
  qel::memory::PixelBuffer pixels;  // 32bppARGB rows
  SourceView view;
  Texels texels{0, 0, 0, 0};
  AffineMatrixD toDevice;  // reduced texel coordinates to target pixels
};

// True when a reduction was made (into reduced); false when none is wanted (a mapping that turns,
// or does not shrink by half) or when memory for it cannot be had, and the caller samples as before.
bool ReduceForScale(const SourceView& source, const Texels& texels, const AffineMatrixD& toDevice,
                    ReducedImage& reduced);

}  // namespace qel::gdiplus

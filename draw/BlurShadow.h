// Softens a drop shadow drawn into a scratch bitmap: its alpha is blurred by three box blurs (close
// to a Gaussian whose standard deviation is half the radius) and every pixel takes the shadow's colour.
#pragma once

#include "host/gdiplus/gdiplus.h"

namespace blur_shadow {

// How many pixels the blur of that radius carries ink beyond where it was.
int Reach(double radius);

// The three box half-widths whose blurs, one after another, give the blur of that radius.
struct BoxRadii {
  int radius[3];
};
BoxRadii BoxesFor(double radius);

// Blurs the alpha of the width x height 32bppARGB bitmap and paints it colour (its alpha ignored);
// pixels beyond the bitmap count as transparent. Ok, or the status of the lock; OutOfMemory when the
// rows cannot be had.
Status Blur(GpBitmap* bitmap, INT width, INT height, double radius, ARGB colour);

}  // namespace blur_shadow

// Making bitmaps that own their pixel memory, for every part of the stand-in that creates one.
#pragma once

#include <memory>

#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {

// The stride GDI+ gives a bitmap of this width and format: the row rounded up to a multiple of 4;
// 0 when it does not fit in an INT.
INT OwnedStride(UINT width, PixelFormat format);

// A zero-filled width x height bitmap in format (24bppRGB, 32bppRGB or 32bppARGB) whose memory is
// drawn on the memory budget, adopted into the object table. InvalidParameter for an empty or
// unsupported geometry, OutOfMemory when the memory cannot be had.
Status CreateOwnedBitmap(UINT width, UINT height, PixelFormat format, BitmapObject** bitmap);

}  // namespace qel::gdiplus

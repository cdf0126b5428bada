// What GDI+ objects hold, shared by the parts of the stand-in (bitmaps, drawing, text). Private to
// host/gdiplus: the module sees only the tags of gdiplus.h.
#pragma once

#include <cstdint>

#include "host/gdiplus/gdiplus.h"
#include "host/win/pixel_buffer.h"

namespace qel::gdiplus {

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy (row vector times matrix, as GDI+).
struct AffineMatrix {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

// A bitmap that owns its pixel memory: rows top-down, stride bytes apart (a multiple of 4).
struct BitmapObject final : GpBitmap {
  UINT width = 0;
  UINT height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  INT stride = 0;
  qel::memory::PixelBuffer pixels;
  float dpiX = 96;
  float dpiY = 96;
  bool locked = false;
  std::uint8_t* row(UINT y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
};

// A drawing context on a bitmap: every drawing goes through world and is clipped to the bitmap.
struct GraphicsObject final : GpGraphics {
  BitmapObject* target = nullptr;
  AffineMatrix world;
};

inline BitmapObject* AsBitmap(GpImage* image) {
  return static_cast<BitmapObject*>(static_cast<GpBitmap*>(image));
}
inline BitmapObject* AsBitmap(GpBitmap* bitmap) { return static_cast<BitmapObject*>(bitmap); }
inline GraphicsObject* AsGraphics(GpGraphics* graphics) { return static_cast<GraphicsObject*>(graphics); }

// Live objects of every kind, so that shut-down and tests can see what was not released.
void NoteObjectCreated();
void NoteObjectDeleted();
// True between a successful GdiplusStartup and its GdiplusShutdown.
bool IsStarted();

}  // namespace qel::gdiplus

// What GDI+ objects hold, shared by the parts of the stand-in (bitmaps, drawing, text). Private to
// host/gdiplus: the module sees only the tags of gdiplus.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "host/gdiplus/gdiplus.h"
#include "host/pixels/image_format.h"
#include "host/win/pixel_buffer.h"

namespace qel::gdiplus {

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy (row vector times matrix, as GDI+).
struct AffineMatrix {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

// The same matrix in double precision, for arithmetic that must not lose bits (host/gdiplus/affine.h).
struct AffineMatrixD {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

// The bitmap library's format with the same bytes as each pixel format the stand-in keeps bitmaps
// in (24bppRGB, 32bppRGB, 32bppARGB); Unknown for any other format.
constexpr ImageFormat ImageFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat24bppRGB: return Bgr24;
    case PixelFormat32bppRGB: return Bgrx32;
    case PixelFormat32bppARGB: return Bgra32;
    default: return Unknown;
  }
}

// Bytes per pixel of those formats; 0 for any other format.
constexpr int BytesPerPixel(PixelFormat format) { return qel::pixels::BitsPerPixel(ImageFormatOf(format)) / 8; }

// The lock a bitmap holds: where the caller's BitmapData points and, when the lock's format is not
// the bitmap's own (or the caller gave the buffer), the temporary rows that are converted back on
// unlock for write locks.
struct BitmapLock {
  Rect rect{};
  UINT flags = 0;
  PixelFormat format = 0;
  void* scan0 = nullptr;
  INT stride = 0;
  bool throughCopy = false;
  qel::memory::PixelBuffer copy;
};

// A bitmap: rows top-down, stride bytes apart (a multiple of 4). Its memory is its own (pixels, on
// the memory budget), the caller's (memory given to GdipCreateBitmapFromScan0), or read-only rows
// shared with the decoded-file cache (sharedPixels), which MakeMemoryOwn copies before any write.
struct BitmapObject final : GpBitmap {
  UINT width = 0;
  UINT height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  INT stride = 0;
  qel::memory::PixelBuffer pixels;
  std::shared_ptr<const qel::memory::PixelBuffer> sharedPixels;
  std::uint8_t* memory = nullptr;
  float dpiX = 96;
  float dpiY = 96;
  bool locked = false;
  BitmapLock lock;
  std::uint8_t* row(UINT y) const { return memory + static_cast<std::size_t>(y) * stride; }
};

// A colour matrix and its optional grey matrix, as set on image attributes for one adjust type.
struct ColourAdjustment {
  ColorMatrix colour{};
  ColorMatrix grey{};
  ColorMatrixFlags flags = ColorMatrixFlagsDefault;
};

// Image attributes: the colour adjustment for all kinds of drawing (Default) and the one for
// bitmaps alone, which wins for bitmaps when set.
struct ImageAttributesObject final : GpImageAttributes {
  std::optional<ColourAdjustment> defaultAdjustment;
  std::optional<ColourAdjustment> bitmapAdjustment;
};

// A drawing context on a bitmap: every drawing goes through world and is clipped to the bitmap.
// target becomes null when the bitmap is disposed first; drawing then fails with InvalidParameter.
struct GraphicsObject final : GpGraphics {
  BitmapObject* target = nullptr;
  AffineMatrix world;
  // world again for drawing that must not depend on where a band starts: the same linear part, and
  // the translation composed in double precision and split into whole pixels (worldShiftX and Y)
  // and the rest (worldRest's dx and dy), so that a band's whole-row shift rounds nothing else.
  AffineMatrixD worldRest;
  double worldShiftX = 0;
  double worldShiftY = 0;
  InterpolationMode interpolation = InterpolationModeBilinear;
  SmoothingMode smoothing = SmoothingModeNone;
};

// A matrix object of its own (GdipCreateMatrix), identity when made.
struct MatrixObject final : GpMatrix {
  AffineMatrix matrix;
  // A context's world as GdipGetWorldTransform read it, split as the context keeps it, so that
  // setting the matrix back unchanged restores the world exactly (taken while matrix equals taken).
  struct ExactWorld {
    AffineMatrix taken;
    AffineMatrixD rest;
    double shiftX = 0, shiftY = 0;
  };
  std::optional<ExactWorld> exactWorld;
};

// Gives a bitmap whose rows are shared its own copy of them, so that they may be written; Ok at once
// for any other bitmap, OutOfMemory when the copy cannot be had.
Status MakeMemoryOwn(BitmapObject& bitmap);

inline BitmapObject* AsBitmap(GpImage* image) {
  return static_cast<BitmapObject*>(static_cast<GpBitmap*>(image));
}
inline BitmapObject* AsBitmap(GpBitmap* bitmap) { return static_cast<BitmapObject*>(bitmap); }
inline GraphicsObject* AsGraphics(GpGraphics* graphics) { return static_cast<GraphicsObject*>(graphics); }

// Live objects of every kind, so that shut-down and tests can see what was not released.
void NoteObjectCreated();
void NoteObjectDeleted();

// Every GDI+ object of the stand-in is kept in one table while it lives (the text objects through
// text/text_objects.h). For bitmaps, graphics and image attributes:
// Adopt* takes ownership (and counts the object), Find* gives the live object or null for a
// pointer that is not one (never made, already disposed, or reclaimed by the shut-down), Dispose*
// destroys it. Objects still in the table at the last shut-down are destroyed then.
BitmapObject* AdoptBitmap(std::unique_ptr<BitmapObject> bitmap);
BitmapObject* FindBitmap(const GpImage* image);
bool DisposeBitmap(const GpImage* image);
GraphicsObject* AdoptGraphics(std::unique_ptr<GraphicsObject> graphics);
GraphicsObject* FindGraphics(const GpGraphics* graphics);
bool DisposeGraphics(const GpGraphics* graphics);
ImageAttributesObject* AdoptImageAttributes(std::unique_ptr<ImageAttributesObject> attributes);
ImageAttributesObject* FindImageAttributes(const GpImageAttributes* attributes);
bool DisposeImageAttributes(const GpImageAttributes* attributes);
MatrixObject* AdoptMatrix(std::unique_ptr<MatrixObject> matrix);
MatrixObject* FindMatrix(const GpMatrix* matrix);
bool DisposeMatrix(const GpMatrix* matrix);

}  // namespace qel::gdiplus

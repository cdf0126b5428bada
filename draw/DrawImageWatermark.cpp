// DrawImageWatermark: makes a GDI+ image from the script's watermark bitmap (or decodes the image
// file the settings name), then draws it unscaled and centred on the page through a colour matrix
// that multiplies its alpha by the settings' alpha. Only a lack of memory reaches the caller.
#include "draw/DrawImageWatermark.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "host/win/kernel.h"
#include "host/pixels/row_conversion.h"
#include "include/BitsPerPixel.h"

namespace {

// Watermark bitmaps with alpha become 32-bit ARGB images that keep it; every other format is drawn
// from 24-bit rows.
bool KeepsAlpha(ImageFormat format) { return qel::pixels::HasAlpha(format); }

// One row of width pixels of the watermark bitmap into one row of the GDI+ image, converted by the
// bitmap library's row converter: 3 * width bytes for a 24-bit image, 4 * width for a 32-bit ARGB
// one, never more.
void CopyWatermarkRow(const unsigned char* from, ImageFormat format, const qel_palette* palette, unsigned int width,
                      std::uint8_t* to) {
  qel::pixels::ConvertRow(from, format, palette, to, KeepsAlpha(format) ? Bgra32 : Bgr24, width);
}

// Steps 1 to 7 of making the image from the watermark bitmap. Leaves image null when nothing can be
// drawn; false when that is for lack of memory.
bool ImageFromWatermarkBitmap(const BitmapBuffer* watermarkImage, GpBitmap** image) {
  *image = nullptr;
  const ImageFormat format = watermarkImage->format;
  // A format of unknown layout has no pixels to show.
  if (BitsPerPixel(format) == 0) return true;
  // An empty bitmap has nothing to show either; its rows cannot be locked.
  if (watermarkImage->width == 0 || watermarkImage->height == 0) return true;
  if (watermarkImage->width > INT_MAX || watermarkImage->height > INT_MAX) return true;

  // The rows cannot be had: the bitmap library's sign of lack of memory.
  const unsigned char* block = watermarkImage->Lock(0, watermarkImage->height);
  if (block == nullptr) return false;

  const PixelFormat imageFormat = KeepsAlpha(format) ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  const INT width = static_cast<INT>(watermarkImage->width);
  const INT height = static_cast<INT>(watermarkImage->height);
  const Status created = GdipCreateBitmapFromScan0(width, height, 0, imageFormat, nullptr, image);
  if (*image == nullptr) {
    watermarkImage->Unlock(block);
    return created != OutOfMemory;
  }

  BitmapData lock{};
  const Rect rect{0, 0, width, height};
  const Status locked = GdipBitmapLockBits(*image, &rect, ImageLockModeRead, imageFormat, &lock);
  if (locked != Ok) {
    // No valid lock: no row is copied and nothing is drawn.
    GdipDisposeImage(*image);
    *image = nullptr;
    watermarkImage->Unlock(block);
    return locked != OutOfMemory;
  }
  for (UINT r = 0; r < lock.Height; ++r) {
    CopyWatermarkRow(block + static_cast<std::size_t>(r) * watermarkImage->stride, format, watermarkImage->palette(),
                     lock.Width, static_cast<std::uint8_t*>(lock.Scan0) + static_cast<std::ptrdiff_t>(r) * lock.Stride);
  }
  GdipBitmapUnlockBits(*image, &lock);
  if (lock.Stride < 0) GdipImageRotateFlip(*image, RotateNoneFlipY);
  watermarkImage->Unlock(block);
  return true;
}

// The image from the file that imagePath names. Leaves image null when there is none or it is no
// image; false when it could not be loaded for lack of memory.
bool ImageFromFile(const WatermarkSettings* settings, GpBitmap** image) {
  *image = nullptr;
  if (settings->imagePath.empty()) return true;
  if (!PathFileExistsW(settings->imagePath.c_str())) return true;
  return GdipCreateBitmapFromFile(settings->imagePath.c_str(), image) != OutOfMemory;
}

}  // namespace

bool DrawImageWatermark(const BitmapBuffer* watermarkImage, const WatermarkSettings* settings, GpGraphics* graphics,
                        float pageWidth, float pageHeight) {
  // A watermark bitmap takes precedence: the image path is then not looked at.
  GpBitmap* image = nullptr;
  const bool made = watermarkImage != nullptr ? ImageFromWatermarkBitmap(watermarkImage, &image)
                                              : ImageFromFile(settings, &image);
  if (image == nullptr) return made;

  RectF bounds{0, 0, 0, 0};
  Unit unit = UnitPixel;
  GdipGetImageBounds(image, &bounds, &unit);

  // Identity but for row 3, column 3: red, green and blue kept, alpha multiplied by the settings' alpha.
  ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1.0f;
  matrix.m[3][3] = static_cast<REAL>(settings->alpha);
  GpImageAttributes* attributes = nullptr;
  const Status attributesMade = GdipCreateImageAttributes(&attributes);
  bool drawn = true;
  // Without the attributes the image would be drawn opaque: then it is not drawn at all.
  if (attributes != nullptr) {
    GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr,
                                      ColorMatrixFlagsDefault);

    // Centred on the page, not snapped to whole pixels.
    const REAL x = static_cast<REAL>((static_cast<double>(pageWidth) - bounds.Width) * 0.5);
    const REAL y = static_cast<REAL>((static_cast<double>(pageHeight) - bounds.Height) * 0.5);
    drawn = GdipDrawImageRectRect(graphics, image, x, y, bounds.Width, bounds.Height, 0, 0, bounds.Width,
                                  bounds.Height, UnitPixel, attributes, nullptr, nullptr) != OutOfMemory;
  } else {
    drawn = attributesMade != OutOfMemory;
  }

  GdipDisposeImage(image);
  if (attributes != nullptr) GdipDisposeImageAttributes(attributes);
  return drawn;
}

// The objects the GDI+ drawing tests share: a bitmap whose pixels read and write as plain bytes, a
// graphics context and image attributes that are disposed at the end of their scope, and a draw of
// a whole image into a destination rectangle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "host/gdiplus/gdiplus.h"

namespace drawtest {

// A bitmap with its pixels readable and writable as plain bytes, disposed at the end of the scope.
class TestBitmap {
 public:
  // Stride 0 with no pixel pointer lets GDI+ allocate the pixels itself. EXPECT is used because
  // ASSERT returns from its function and does not compile in a constructor.
  TestBitmap(INT width, INT height, PixelFormat format) : width_(width), height_(height), format_(format) {
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap_), Ok);
  }
  ~TestBitmap() {
    if (bitmap_ != nullptr) GdipDisposeImage(bitmap_);
  }
  // A copy would hold the same handle and dispose it twice.
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap& operator=(const TestBitmap&) = delete;

  GpBitmap* get() const { return bitmap_; }
  int bytesPerPixel() const { return format_ == PixelFormat24bppRGB ? 3 : 4; }

  // Returns the rows packed, without the padding that the stride adds: 5 pixels of 24 bits take 15
  // bytes, but a row in memory takes 16. Locking in the bitmap's own format avoids a conversion.
  std::vector<std::uint8_t> Read() const {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, format_, &data), Ok);
    for (INT y = 0; y < height_; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + y * data.Stride;
      std::copy(row, row + width_ * bytesPerPixel(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width_ * bytesPerPixel());
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    return pixels;
  }
  // Takes packed rows as Read returns them. The vector must hold at least width * height *
  // bytesPerPixel() bytes, since its length is not checked.
  void Write(const std::vector<std::uint8_t>& pixels) {
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, format_, &data), Ok);
    for (INT y = 0; y < height_; ++y) {
      auto* row = static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride;
      const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width_ * bytesPerPixel();
      std::copy(from, from + width_ * bytesPerPixel(), row);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
  }
  // Alpha is stored for the four-byte formats and dropped for 24-bit bitmaps.
  void Fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    for (std::size_t i = 0; i < pixels.size(); i += bytesPerPixel()) {
      pixels[i] = blue, pixels[i + 1] = green, pixels[i + 2] = red;
      if (bytesPerPixel() == 4) pixels[i + 3] = alpha;
    }
    Write(pixels);
  }
  // Randomises the fourth byte too where there is one. The same seed gives the same bytes, as the
  // generator's sequence is fixed by the standard.
  void FillRandom(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    Write(pixels);
  }

 private:
  GpBitmap* bitmap_ = nullptr;
  INT width_, height_;
  PixelFormat format_;
};

// Declare it after the bitmap it draws on, so that the context is deleted before its target is
// disposed.
class TestGraphics {
 public:
  explicit TestGraphics(GpBitmap* target) { EXPECT_EQ(GdipGetImageGraphicsContext(target, &graphics_), Ok); }
  ~TestGraphics() {
    if (graphics_ != nullptr) GdipDeleteGraphics(graphics_);
  }
  TestGraphics(const TestGraphics&) = delete;
  TestGraphics& operator=(const TestGraphics&) = delete;
  GpGraphics* get() const { return graphics_; }

 private:
  GpGraphics* graphics_ = nullptr;
};

class TestAttributes {
 public:
  explicit TestAttributes(float alpha) : TestAttributes(AlphaMatrix(alpha)) {}
  // The matrix is set for bitmap drawing. The grey matrix matters for ColorMatrixFlagsAltGray and
  // may otherwise stay null.
  explicit TestAttributes(const ColorMatrix& matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          const ColorMatrix* grey = nullptr) {
    EXPECT_EQ(GdipCreateImageAttributes(&attributes_), Ok);
    EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes_, ColorAdjustTypeBitmap, TRUE, &matrix, grey, flags), Ok);
  }
  ~TestAttributes() {
    if (attributes_ != nullptr) GdipDisposeImageAttributes(attributes_);
  }
  TestAttributes(const TestAttributes&) = delete;
  TestAttributes& operator=(const TestAttributes&) = delete;
  GpImageAttributes* get() const { return attributes_; }

  static ColorMatrix Identity() {
    ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
    return matrix;
  }
  // Row and column 3 are alpha, so source alpha is multiplied and the colours are kept: alpha 200
  // at 0.25 becomes 50.
  static ColorMatrix AlphaMatrix(float alpha) {
    ColorMatrix matrix = Identity();
    matrix.m[3][3] = alpha;
    return matrix;
  }

 private:
  GpImageAttributes* attributes_ = nullptr;
};

// Takes the source rectangle from the image's own bounds, so a width and height equal to the
// image's draw it unscaled. The context's world transform still applies.
inline Status Draw(GpGraphics* graphics, GpBitmap* image, float x, float y, float width, float height,
            const GpImageAttributes* attributes = nullptr) {
  RectF bounds{};
  Unit unit = UnitPixel;
  GdipGetImageBounds(image, &bounds, &unit);
  return GdipDrawImageRectRect(graphics, image, x, y, width, height, 0, 0, bounds.Width, bounds.Height, UnitPixel,
                               attributes, nullptr, nullptr);
}

// The width and bytes must be those of the bitmap the vector was read from. For width 20 and 3
// bytes, pixel (2, 3) starts at (3 * 20 + 2) * 3 = 186. The bytes there are blue, green, red and,
// with 4 bytes, the fourth one. The coordinates are not checked, and the pointer lasts no longer
// than the vector.
inline const std::uint8_t* At(const std::vector<std::uint8_t>& pixels, int width, int bytes, int x, int y) {
  return pixels.data() + (static_cast<std::size_t>(y) * width + x) * bytes;
}

}  // namespace drawtest

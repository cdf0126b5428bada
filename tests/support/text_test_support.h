// Helpers for the text tests: a GDI+ start-up for a scope, a white 24-bit canvas with a drawing
// context, the ink of drawn pixels (how far each pixel is from the background), and PNG output for
// looking at what was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/gdiplus/gdiplus.h"

namespace text_test {

class GdiplusScope {
 public:
  GdiplusScope();
  ~GdiplusScope();
  GdiplusScope(const GdiplusScope&) = delete;
  GdiplusScope& operator=(const GdiplusScope&) = delete;

 private:
  ULONG_PTR token_ = 0;
  bool started_ = false;
};

// A white 24-bit bitmap and a drawing context on it.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  GpGraphics* graphics() const { return graphics_; }
  GpBitmap* bitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Packed rows, 3 bytes a pixel (blue, green, red).
  std::vector<std::uint8_t> Pixels() const;

 private:
  int width_, height_;
  GpBitmap* bitmap_ = nullptr;
  GpGraphics* graphics_ = nullptr;
};

// How dark each pixel is against white: 255 minus its smallest channel.
struct Ink {
  int width = 0, height = 0;
  std::vector<int> darkness;
  long long total = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // inked pixels (darkness > threshold), inclusive
  double centreX = 0, centreY = 0;                  // darkness-weighted centroid (pixel centres)
  bool empty() const { return right < left; }
  int inkWidth() const { return empty() ? 0 : right - left + 1; }
  int inkHeight() const { return empty() ? 0 : bottom - top + 1; }
};
Ink InkOf(const std::vector<std::uint8_t>& bgrRows, int width, int height, int threshold = 40);

// Writes packed 24-bit blue-green-red rows as a PNG (uncompressed deflate blocks).
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& bgrRows, int width, int height);

std::u16string Utf16(const std::string& utf8);

// A font of the family at em size (pixels unless unit says); a failure to make it fails the test.
GpFont* MakeFont(const char* family, REAL em, INT style = FontStyleRegular, Unit unit = UnitPixel);

// Where test pictures go: QEL_TEST_TMP or the build folder, created on demand.
std::string OutputPath(const std::string& name);

}  // namespace text_test

#include "include/WatermarkSettings.h"

namespace text_test {

// A text watermark's settings: black, opaque, regular, angle 0 unless changed.
WatermarkSettings TextSettings(const std::string& face, const std::string& text, int size, int angle = 0);

// Renders a white page of the given size and resolution with the text watermark through the band
// renderer, checking that every GDI+ object made was released. headroom other than 0 limits memory to
// what is in use plus headroom bytes, which makes the renderer work in bands. Empty on failure.
std::vector<std::uint8_t> RenderText(const WatermarkSettings& settings, int width, int height, int resolution,
                                     std::size_t headroom = 0);

// What a render through the band renderer left behind, whether or not it worked.
struct RenderOutcome {
  bool rendered = false;
  std::string errors;                // what it wrote to standard error
  std::ptrdiff_t objectsLeft = 0;    // GDI+ objects alive after it that were not before
  std::ptrdiff_t memoryLeft = 0;     // budget bytes in use after it that were not before
  std::size_t peakAbove = 0;         // the most budget bytes it had in use at once
  std::vector<std::uint8_t> pixels;  // the page, when rendered
};
RenderOutcome RenderTextOutcome(const WatermarkSettings& settings, int width, int height, int resolution,
                                std::size_t headroom = 0);

// Draws the page band by band with the compositor itself, bands of bandRows rows.
std::vector<std::uint8_t> DrawInBands(const WatermarkSettings& settings, int width, int height, int resolution,
                                      int bandRows);

}  // namespace text_test

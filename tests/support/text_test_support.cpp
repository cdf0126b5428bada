// Helpers for the text tests.
#include "tests/support/text_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/fonts/unicode_text.h"
#include "tests/support/file_builders.h"

namespace text_test {

// Only a successful start is recorded, so the destructor does not shut down a session that never
// began.
GdiplusScope::GdiplusScope() {
  GdiplusStartupInput input;
  started_ = GdiplusStartup(&token_, &input, nullptr) == Ok;
}
GdiplusScope::~GdiplusScope() {
  if (started_) GdiplusShutdown(token_);
}

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
  // With stride 0 and no pixel pointer, GDI+ allocates the rows itself.
  GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &bitmap_);
  if (bitmap_ == nullptr) return;
  Rect all{0, 0, width, height};
  BitmapData data{};
  if (GdipBitmapLockBits(bitmap_, &all, ImageLockModeWrite, PixelFormat24bppRGB, &data) == Ok) {
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
      // White is the zero point of InkOf, which measures darkness down from 255, so the canvas
      // must start out white.
      std::fill(row, row + 3 * width, 255);
    }
    GdipBitmapUnlockBits(bitmap_, &data);
  }
  GdipGetImageGraphicsContext(bitmap_, &graphics_);
}

// The graphics object draws on the bitmap, so it is deleted first.
Canvas::~Canvas() {
  if (graphics_ != nullptr) GdipDeleteGraphics(graphics_);
  if (bitmap_ != nullptr) GdipDisposeImage(bitmap_);
}

// Returns BGR rows without padding, the layout InkOf and WritePng take. If the lock fails, the
// result keeps its size but is all zeros, which reads as black.
std::vector<std::uint8_t> Canvas::Pixels() const {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * 3);
  Rect all{0, 0, width_, height_};
  BitmapData data{};
  if (bitmap_ != nullptr && GdipBitmapLockBits(bitmap_, &all, ImageLockModeRead, PixelFormat24bppRGB, &data) == Ok) {
    for (int y = 0; y < height_; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
      std::copy(row, row + 3 * width_, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width_ * 3);
    }
    GdipBitmapUnlockBits(bitmap_, &data);
  }
  return pixels;
}

// Measures how dark a picture is and where. The threshold decides only the bounding box; total and
// centre weigh every pixel, however faint. bgrRows must hold width * height * 3 bytes.
Ink InkOf(const std::vector<std::uint8_t>& bgrRows, int width, int height, int threshold) {
  Ink ink;
  ink.width = width;
  ink.height = height;
  ink.darkness.resize(static_cast<std::size_t>(width) * height);
  // left and top start past the last pixel, so the first pixel over the threshold always lowers
  // them.
  ink.left = width;
  ink.top = height;
  double sumX = 0, sumY = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &bgrRows[(static_cast<std::size_t>(y) * width + x) * 3];
      // The lowest channel decides, so coloured ink counts as well: B 200, G 255, R 90 gives 255 -
      // 90 = 165.
      const int darkness = 255 - std::min({p[0], p[1], p[2]});
      ink.darkness[static_cast<std::size_t>(y) * width + x] = darkness;
      ink.total += darkness;
      // The 0.5 measures from pixel centres: a single inked pixel at x = 4 gives centreX 4.5.
      sumX += darkness * (x + 0.5);
      sumY += darkness * (y + 0.5);
      if (darkness > threshold) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  // A fully white picture has no weight to divide by, so the centre keeps its initial value.
  if (ink.total > 0) {
    ink.centreX = sumX / ink.total;
    ink.centreY = sumY / ink.total;
  }
  // The edges are inclusive, so right - left + 1 is the width. With no pixel over the threshold,
  // the box becomes 0 to -1, for which the same sum gives 0.
  if (ink.right < ink.left) ink.left = 0, ink.top = 0, ink.right = -1, ink.bottom = -1;
  return ink;
}

// Relies on PngContent's defaults of 8 bits and colour type 2, which is RGB. Returns false if the
// file cannot be opened or takes fewer bytes than the PNG has.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& bgrRows, int width, int height) {
  codec_test::PngContent content;
  content.width = static_cast<std::uint32_t>(width);
  content.height = static_cast<std::uint32_t>(height);
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
  content.rows.reserve(bytes);
  for (std::size_t at = 0; at < bytes; at += 3)  // PNG's RGB from BGR
    content.rows.insert(content.rows.end(), {bgrRows[at + 2], bgrRows[at + 1], bgrRows[at]});
  const std::vector<std::uint8_t> png = codec_test::MakePng(content);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(png.data(), 1, png.size(), file.get()) == png.size();
}

std::u16string Utf16(const std::string& utf8) { return qel::fonts::Utf8ToUtf16(utf8); }

// QEL_TEST_TMP, when set, takes the place of the build directory. A failure to create the folder
// is not reported here; it shows when the caller opens the file.
std::string OutputPath(const std::string& name) {
  const char* tmp = std::getenv("QEL_TEST_TMP");
  std::filesystem::path folder = tmp != nullptr ? tmp : QEL_BINARY_DIR "/test-tmp";
  folder /= "text";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return (folder / name).string();
}

// The caller owns the font and must delete it while GDI+ is still running. The family is needed
// only to create the font, so it is released here. A failure is recorded against the test.
GpFont* MakeFont(const char* family, REAL em, INT style, Unit unit) {
  GpFontFamily* made = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(Utf16(family).c_str(), nullptr, &made), Ok) << family;
  GpFont* font = nullptr;
  EXPECT_EQ(GdipCreateFont(made, em, style, unit, &font), Ok);
  GdipDeleteFontFamily(made);
  return font;
}

}  // namespace text_test

#include "host/bitmap/BitmapBuffer.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"
#include "render/DrawWatermarkBand.h"
#include "render/RenderWatermark.h"

namespace text_test {

// Black on WhitePage's white gives InkOf its full range, up to 255 a pixel.
WatermarkSettings TextSettings(const std::string& face, const std::string& text, int size, int angle) {
  WatermarkSettings settings;
  settings.faceName = Utf16(face);
  settings.text = Utf16(text);
  settings.size = size;
  settings.angle = angle;
  settings.colour = 0x000000;
  settings.alpha = 1.0;
  settings.style = 0;
  return settings;
}

namespace {

std::unique_ptr<BitmapBuffer> WhitePage(int width, int height, int resolution) {
  // The stride is passed as 0, so the loop reads the row step back from the page instead of
  // computing it.
  auto page = std::make_unique<BitmapBuffer>(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, Bgr24,
                                             resolution, 0, nullptr, false);
  unsigned char* rows = page->Lock(0, page->height);
  if (rows != nullptr) {
    for (unsigned y = 0; y < page->height; ++y) std::fill(rows + y * page->stride, rows + y * page->stride + page->rowBytes(), 255);
    page->Unlock(rows);
  }
  return page;
}

// Drops row padding, so the result has the same layout as DrawInBands. It is empty if the lock
// fails.
std::vector<std::uint8_t> Packed(const BitmapBuffer& page) {
  std::vector<std::uint8_t> pixels;
  const unsigned char* rows = page.Lock(0, page.height);
  if (rows == nullptr) return pixels;
  for (unsigned y = 0; y < page.height; ++y)
    pixels.insert(pixels.end(), rows + y * page.stride, rows + y * page.stride + page.rowBytes());
  page.Unlock(rows);
  return pixels;
}

}  // namespace

// Both pages are made and filled before the counters are read, so peakAbove, memoryLeft and the
// headroom concern the render and not the pages. Standard error is captured around the render to
// go into errors.
RenderOutcome RenderTextOutcome(const WatermarkSettings& settings, int width, int height, int resolution,
                                std::size_t headroom) {
  auto source = WhitePage(width, height, resolution);
  auto destination = WhitePage(width, height, resolution);
  RenderOutcome outcome;
  const std::size_t live = qel::gdiplus::LiveObjectCount();
  const std::size_t inUse = qel::memory::InUse();
  qel::memory::ResetPeak();
  testing::internal::CaptureStderr();
  {
    // The inner scope ends the limit before the results are gathered. With 6,000,000 bytes in use
    // and a headroom of 500,000, the limit is 6,500,000.
    const qel::memory::ScopedLimit limit(headroom != 0 ? inUse + headroom : 0);
    outcome.rendered = RenderWatermark(destination.get(), source.get(), &settings, nullptr);
  }
  outcome.errors = testing::internal::GetCapturedStderr();
  outcome.peakAbove = qel::memory::Peak() - inUse;
  // The unsigned difference wraps, and the cast makes it signed again: going from 7 objects to 5
  // gives -2.
  outcome.objectsLeft = static_cast<std::ptrdiff_t>(qel::gdiplus::LiveObjectCount() - live);
  outcome.memoryLeft = static_cast<std::ptrdiff_t>(qel::memory::InUse() - inUse);
  if (outcome.rendered) outcome.pixels = Packed(*destination);
  return outcome;
}

std::vector<std::uint8_t> RenderText(const WatermarkSettings& settings, int width, int height, int resolution,
                                     std::size_t headroom) {
  RenderOutcome outcome = RenderTextOutcome(settings, width, height, resolution, headroom);
  EXPECT_TRUE(outcome.rendered) << outcome.errors;
  EXPECT_EQ(outcome.objectsLeft, 0);
  // A member of a local is not moved implicitly on return, so std::move saves copying the pixels.
  return std::move(outcome.pixels);
}

// Draws the watermark band by band without RenderWatermark and joins the pieces into one picture.
// bandRows must be positive, or top never advances.
std::vector<std::uint8_t> DrawInBands(const WatermarkSettings& settings, int width, int height, int resolution,
                                      int bandRows) {
  auto source = WhitePage(width, height, resolution);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 255);
  // Declared before bands and the canvases, so it is destroyed after them and GDI+ outlives the
  // objects made in the loop.
  GdiplusScope gdiplus;
  // One object is passed to every band's call, so it must live outside the loop.
  WatermarkOnBands bands;
  for (int top = 0; top < height; top += bandRows) {
    // The last band takes what is left: height 100 with bandRows 30 gives tops 0, 30, 60 and 90,
    // the last with 10 rows.
    const int rows = std::min(bandRows, height - top);
    Canvas band(width, rows);
    EXPECT_TRUE(DrawWatermarkBand(static_cast<unsigned>(top), &settings, source.get(), nullptr, band.bitmap(),
                                  bands));
    const std::vector<std::uint8_t> drawn = band.Pixels();
    std::copy(drawn.begin(), drawn.end(), pixels.begin() + static_cast<std::ptrdiff_t>(top) * width * 3);
  }
  return pixels;
}

}  // namespace text_test

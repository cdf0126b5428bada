// Helpers of the image-watermark tests.
#include "tests/support/render_fixture.h"

#include <cstring>
#include <random>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"
#include "render/RenderWatermark.h"

namespace imaging_test {

// The lambda ignores its coordinates and draws the next number at each call, so a page depends on
// MakeBitmap's row-by-row, left-to-right order. Changing that order changes the page every seed
// gives.
std::unique_ptr<BitmapBuffer> MakePage(unsigned width, unsigned height, unsigned seed) {
  std::mt19937 random(seed);
  return MakeBitmap(width, height, Bgr24, width * 3, [&](unsigned, unsigned) { return static_cast<std::uint8_t>(random()); });
}

std::unique_ptr<BitmapBuffer> MakeBitmap(unsigned width, unsigned height, ImageFormat format, unsigned stride,
                                         const std::function<std::uint8_t(unsigned, unsigned)>& fill,
                                         const qel_palette* palette) {
  auto bitmap = std::make_unique<BitmapBuffer>(width, height, stride, format, 96,
                                               palette != nullptr ? static_cast<int>(palette->count) : 0, palette,
                                               false);
  unsigned char* rows = bitmap->Lock(0, height);
  // EXPECT does not leave the function and ASSERT cannot be used in one that returns a value, so
  // the null check returns by itself.
  EXPECT_NE(rows, nullptr);
  if (rows == nullptr) return bitmap;
  // x counts bytes, not pixels: in a Bgr24 row, x = 7 is the green byte of pixel 2. The loop
  // covers the full stride, so padding is filled too.
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < stride; ++x) rows[static_cast<std::size_t>(y) * stride + x] = fill(x, y);
  }
  bitmap->Unlock(rows);
  return bitmap;
}

// rowBytes must not exceed the stride. If the lock fails, the test is marked failed and the result
// is all zeros at its full size.
std::vector<std::uint8_t> ReadRows(const BitmapBuffer& bitmap, std::size_t rowBytes) {
  std::vector<std::uint8_t> pixels(rowBytes * bitmap.height);
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  EXPECT_NE(rows, nullptr);
  if (rows == nullptr) return pixels;
  for (unsigned y = 0; y < bitmap.height; ++y) {
    std::memcpy(pixels.data() + y * rowBytes, rows + static_cast<std::size_t>(y) * bitmap.stride, rowBytes);
  }
  bitmap.Unlock(rows);
  return pixels;
}

RenderResult Render(const BitmapBuffer& page, const WatermarkSettings& settings, const BitmapBuffer* watermark,
                    std::size_t headroom) {
  // The counters are process-wide, so they are read before the render and compared as differences
  // afterwards.
  const std::size_t live = qel::gdiplus::LiveObjectCount();
  const std::size_t left = qel::gdiplus::ObjectsLeftAtShutdownCount();
  const std::size_t contexts = qel::gdiplus::GraphicsContextsMadeCount();
  BitmapBuffer destination(page.width, page.height, page.stride, page.format, page.resolution, 0, nullptr, false);
  RenderResult result;
  {
    const std::size_t previousLimit = qel::memory::Limit();
    if (headroom != 0) {
      // The destination's rows are charged first, so that the headroom goes to the bands alone.
      unsigned char* rows = destination.Lock(0, destination.height);
      EXPECT_NE(rows, nullptr);
      if (rows != nullptr) destination.Unlock(rows);
      // InUse is read after the lock above, so with 5,000,000 bytes in use and a headroom of
      // 100,000 the limit becomes 5,100,000.
      qel::memory::SetLimit(qel::memory::InUse() + headroom);
    }
    result.ok = RenderWatermark(&destination, &page, &settings, watermark);
    qel::memory::SetLimit(previousLimit);
  }
  result.bands = qel::gdiplus::GraphicsContextsMadeCount() - contexts;
  EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live);
  EXPECT_EQ(qel::gdiplus::ObjectsLeftAtShutdownCount(), left) << "GDI+ objects left alive at shut-down";
  // A failed render leaves pixels empty. The row size assumes three bytes a pixel.
  if (result.ok) result.pixels = ReadRows(destination, std::size_t{page.width} * 3);
  return result;
}

WatermarkSettings ImageSettings(double alpha, const std::string& imagePath) {
  WatermarkSettings settings;
  settings.alpha = alpha;
  settings.imagePath = Widen(imagePath);
  return settings;
}

// Each char becomes one UTF-16 unit without decoding, which is right for ASCII only.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string FixturePath(const std::string& name) { return std::string(QEL_SOURCE_DIR) + "/tests/support/fixtures/" + name; }

}  // namespace imaging_test

// DrawWatermarkBand on band bitmaps of its own: each band shows its own slice of the page's
// watermark, and the band is refused when it is no bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/gdiplus.h"
#include "render/DrawWatermarkBand.h"
#include "tests/support/render_fixture.h"

using namespace imaging_test;

namespace {

// The band's rows after the compositor drew on a black band of 1000 x 100.
std::vector<std::uint8_t> DrawBand(unsigned bandTop, const BitmapBuffer& page, const BitmapBuffer& watermark,
                                   bool* drawn) {
  GpBitmap* band = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(1000, 100, 0, PixelFormat24bppRGB, nullptr, &band), Ok);
  const WatermarkSettings settings = ImageSettings(1.0);
  WatermarkOnBands bands;
  *drawn = DrawWatermarkBand(bandTop, &settings, &page, &watermark, band, bands);
  std::vector<std::uint8_t> rows(3000 * 100);
  BitmapData data{};
  EXPECT_EQ(GdipBitmapLockBits(band, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  for (unsigned y = 0; y < 100; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + y * data.Stride;
    std::copy(row, row + 3000, rows.begin() + y * 3000);
  }
  EXPECT_EQ(GdipBitmapUnlockBits(band, &data), Ok);
  EXPECT_EQ(GdipDisposeImage(band), Ok);
  return rows;
}

}  // namespace

// The 200 x 100 watermark on the 1000 x 800 page covers page rows 350 to 449: the band with top 300
// shows its rows 0 to 49 in band rows 50 to 99, the band with top 400 its rows 50 to 99 in band
// rows 0 to 49, and the others nothing.
TEST(BandCompositor, EachBandShowsItsSliceOfThePage) {
  GdiplusSession session;
  const auto page = MakePage(1000, 800, 1);
  const auto watermark = MakePage(200, 100, 2);
  const auto image = ReadRows(*watermark, 600);
  for (unsigned bandTop : {0u, 100u, 200u, 300u, 400u, 500u, 700u}) {
    SCOPED_TRACE(testing::Message() << "band top " << bandTop);
    bool drawn = false;
    const auto rows = DrawBand(bandTop, *page, *watermark, &drawn);
    EXPECT_TRUE(drawn);
    for (unsigned y = 0; y < 100; ++y) {
      const int imageRow = static_cast<int>(bandTop + y) - 350;
      for (unsigned x = 0; x < 1000; ++x) {
        const int imageColumn = static_cast<int>(x) - 400;
        const bool covered = imageRow >= 0 && imageRow < 100 && imageColumn >= 0 && imageColumn < 200;
        for (unsigned c = 0; c < 3; ++c) {
          const std::uint8_t expected = covered ? image[static_cast<std::size_t>(imageRow) * 600 + imageColumn * 3 + c] : 0;
          ASSERT_EQ(rows[y * 3000 + x * 3 + c], expected) << "band pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST(BandCompositor, NoBitmapNoContext) {
  GdiplusSession session;
  const auto page = MakePage(10, 10, 1);
  const WatermarkSettings settings = ImageSettings(1.0);
  WatermarkOnBands bands;
  EXPECT_FALSE(DrawWatermarkBand(0, &settings, page.get(), nullptr, nullptr, bands));
}

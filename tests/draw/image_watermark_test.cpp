// The image watermark through the module's renderer: where the image lands and with what values,
// which source wins, files that cannot be drawn, other pixel formats, and banded renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <unistd.h>

#include "host/gdiplus/blend.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "tests/support/render_fixture.h"

using namespace imaging_test;
using qel::gdiplus::BlendChannel;

namespace {

const std::uint8_t* Pixel(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned x, unsigned y) {
  return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
}

std::uint8_t AlphaByte(double alpha, int sourceAlpha = 255) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(sourceAlpha * static_cast<double>(static_cast<float>(alpha))), 0L, 255L));
}

// The fixture alpha_logo.png (24 x 12): its pixel (x, y) as red, green, blue, alpha.
struct Rgba {
  int red, green, blue, alpha;
};
Rgba AlphaLogoPixel(int x, int y) { return {(x * 10) % 256, (y * 20) % 256, (255 - x * 10) % 256, (x * 11 + y * 23) % 256}; }

// Checks that the render shows image pixel (x - left, y - top) blended with alpha at every page
// pixel the image covers, and the page itself elsewhere.
void ExpectWholePixelPlacement(const std::vector<std::uint8_t>& result, const BitmapBuffer& page,
                               const std::vector<std::uint8_t>& image, unsigned imageWidth, unsigned imageHeight,
                               int left, int top, std::uint8_t alpha) {
  const auto original = ReadRows(page, std::size_t{page.width} * 3);
  int mismatches = 0;
  for (unsigned y = 0; y < page.height; ++y) {
    for (unsigned x = 0; x < page.width; ++x) {
      const std::uint8_t* was = Pixel(original, page.width, x, y);
      const std::uint8_t* now = Pixel(result, page.width, x, y);
      const int ix = static_cast<int>(x) - left, iy = static_cast<int>(y) - top;
      std::uint8_t expected[3] = {was[0], was[1], was[2]};
      if (ix >= 0 && iy >= 0 && ix < static_cast<int>(imageWidth) && iy < static_cast<int>(imageHeight)) {
        const std::uint8_t* from = Pixel(image, imageWidth, static_cast<unsigned>(ix), static_cast<unsigned>(iy));
        for (int c = 0; c < 3; ++c) expected[c] = BlendChannel(from[c], was[c], alpha);
      }
      if (std::memcmp(expected, now, 3) != 0 && ++mismatches <= 5) {
        ADD_FAILURE() << "page pixel " << x << "," << y << ": expected " << int(expected[0]) << "/" << int(expected[1])
                      << "/" << int(expected[2]) << ", got " << int(now[0]) << "/" << int(now[1]) << "/" << int(now[2]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::string TemporaryPath(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("qel_imaging_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

}  // namespace

// A 200 x 100 watermark bitmap on a 1000 x 800 page lands at (400, 350), each pixel the exact blend
// of its image pixel at the opacity the alpha gives.
TEST(ImageWatermark, LandsCentredWithExactBlendsForEachAlpha) {
  const auto page = MakePage(1000, 800, 11);
  const auto watermark = MakePage(200, 100, 12);
  const auto image = ReadRows(*watermark, 600);
  for (double alpha : {1.0, 0.5, 0.0, 0.25}) {
    SCOPED_TRACE(testing::Message() << "alpha " << alpha);
    const RenderResult result = Render(*page, ImageSettings(alpha), watermark.get());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.bands, 1u);
    ExpectWholePixelPlacement(result.pixels, *page, image, 200, 100, 400, 350, AlphaByte(alpha));
  }
}

TEST(ImageWatermark, AlphaIsUsedWithoutLimit) {
  // Alpha above 1 is not cut to 1 by the module: GDI+ clamps the product, so the image is opaque.
  const auto page = MakePage(100, 60, 1);
  const auto watermark = MakePage(10, 10, 2);
  const RenderResult result = Render(*page, ImageSettings(3.0), watermark.get());
  ASSERT_TRUE(result.ok);
  ExpectWholePixelPlacement(result.pixels, *page, ReadRows(*watermark, 30), 10, 10, 45, 25, 255);
  const RenderResult infinite = Render(*page, ImageSettings(INFINITY), watermark.get());
  ASSERT_TRUE(infinite.ok);
  EXPECT_EQ(infinite.pixels, result.pixels);
  // Nothing of a negative or undefined opacity shows.
  for (double alpha : {-1.0, static_cast<double>(NAN)}) {
    const RenderResult none = Render(*page, ImageSettings(alpha), watermark.get());
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.pixels, ReadRows(*page, 300)) << alpha;
  }
}

// Page width 1001: x = 400.5. Each covered page pixel is the even mix of the two image pixels
// beside it, and the first and last columns are half covered.
TEST(ImageWatermark, OddPageWidthPlacesTheImageAtTheHalfPixel) {
  const auto page = MakePage(1001, 800, 21);
  const auto watermark = MakePage(200, 100, 22);
  const auto image = ReadRows(*watermark, 600);
  const auto original = ReadRows(*page, 3003);
  const double alpha = 0.5;
  const std::uint8_t texelAlpha = AlphaByte(alpha);
  const RenderResult result = Render(*page, ImageSettings(alpha), watermark.get());
  ASSERT_TRUE(result.ok);
  int mismatches = 0;
  for (unsigned y = 0; y < 800; ++y) {
    for (unsigned x = 0; x < 1001; ++x) {
      const std::uint8_t* was = Pixel(original, 1001, x, y);
      const std::uint8_t* now = Pixel(result.pixels, 1001, x, y);
      std::uint8_t expected[3] = {was[0], was[1], was[2]};
      const bool inRows = y >= 350 && y < 450;
      const int right = static_cast<int>(x) - 400, left = right - 1;  // the two image columns mixed
      const bool hasLeft = left >= 0 && left < 200, hasRight = right >= 0 && right < 200;
      if (inRows && (hasLeft || hasRight)) {
        const double weightLeft = hasLeft ? 0.5 * texelAlpha : 0, weightRight = hasRight ? 0.5 * texelAlpha : 0;
        const double total = weightLeft + weightRight;
        const auto mixedAlpha = static_cast<std::uint8_t>(std::lround(total));
        for (int c = 0; c < 3; ++c) {
          const double l = hasLeft ? Pixel(image, 200, left, y - 350)[c] : 0;
          const double r = hasRight ? Pixel(image, 200, right, y - 350)[c] : 0;
          const auto colour = static_cast<std::uint8_t>(std::lround((weightLeft * l + weightRight * r) / total));
          expected[c] = BlendChannel(colour, was[c], mixedAlpha);
        }
      }
      if (std::memcmp(expected, now, 3) != 0 && ++mismatches <= 5) {
        ADD_FAILURE() << "page pixel " << x << "," << y << ": expected " << int(expected[0]) << ", got " << int(now[0]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A 300 x 200 watermark on a 120 x 60 page sits at (-90, -70): only its middle shows.
TEST(ImageWatermark, LargerThanThePageStaysCentredAndIsCut) {
  const auto page = MakePage(120, 60, 31);
  const auto watermark = MakePage(300, 200, 32);
  const RenderResult result = Render(*page, ImageSettings(0.75), watermark.get());
  ASSERT_TRUE(result.ok);
  ExpectWholePixelPlacement(result.pixels, *page, ReadRows(*watermark, 900), 300, 200, -90, -70, AlphaByte(0.75));
}

TEST(ImageWatermark, BitmapWinsOverTheFileWhichIsNotOpened) {
  const auto page = MakePage(200, 100, 41);
  const auto watermark = MakePage(30, 20, 42);
  const RenderResult bitmapOnly = Render(*page, ImageSettings(0.5), watermark.get());
  const std::size_t decodes = qel::gdiplus::FileDecodeCount();
  const RenderResult both = Render(*page, ImageSettings(0.5, FixturePath("alpha_logo.png")), watermark.get());
  ASSERT_TRUE(bitmapOnly.ok);
  ASSERT_TRUE(both.ok);
  EXPECT_EQ(qel::gdiplus::FileDecodeCount(), decodes);
  EXPECT_EQ(both.pixels, bitmapOnly.pixels);
}

// Nothing to draw from the file: the render still succeeds with a copy of the page.
TEST(ImageWatermark, FileThatIsMissingOrNotAnImageGivesACopyOfThePage) {
  const std::string empty = TemporaryPath("empty.png");
  std::ofstream(empty).close();
  const std::string truncated = TemporaryPath("truncated.png");
  {
    std::ifstream in(FixturePath("alpha_logo.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const auto page = MakePage(150, 90, 51);
  const auto copy = ReadRows(*page, 450);
  for (const std::string& path : {FixturePath("no_such_file.png"), FixturePath("not_an_image.png"), empty, truncated,
                                  FixturePath(""), std::string()}) {
    SCOPED_TRACE(path);
    const RenderResult result = Render(*page, ImageSettings(1.0, path), nullptr);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.pixels, copy);
  }
  std::filesystem::remove_all(std::filesystem::path(empty).parent_path());
}

// The fixture's own alpha, multiplied by the settings' alpha, blends each pixel.
TEST(ImageWatermark, PngWithAlphaKeepsItsAlphaMultipliedByTheSettings) {
  const auto page = MakePage(100, 50, 61);
  const auto original = ReadRows(*page, 300);
  for (double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << "alpha " << alpha);
    const RenderResult result = Render(*page, ImageSettings(alpha, FixturePath("alpha_logo.png")), nullptr);
    ASSERT_TRUE(result.ok);
    int mismatches = 0;
    for (unsigned y = 0; y < 50; ++y) {
      for (unsigned x = 0; x < 100; ++x) {
        const std::uint8_t* was = Pixel(original, 100, x, y);
        std::uint8_t expected[3] = {was[0], was[1], was[2]};
        const int ix = static_cast<int>(x) - 38, iy = static_cast<int>(y) - 19;  // (100 - 24) / 2, (50 - 12) / 2
        if (ix >= 0 && ix < 24 && iy >= 0 && iy < 12) {
          const Rgba logo = AlphaLogoPixel(ix, iy);
          const std::uint8_t a = AlphaByte(alpha, logo.alpha);
          expected[0] = BlendChannel(static_cast<std::uint8_t>(logo.blue), was[0], a);
          expected[1] = BlendChannel(static_cast<std::uint8_t>(logo.green), was[1], a);
          expected[2] = BlendChannel(static_cast<std::uint8_t>(logo.red), was[2], a);
        }
        if (std::memcmp(expected, Pixel(result.pixels, 100, x, y), 3) != 0 && ++mismatches <= 5) {
          ADD_FAILURE() << "page pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Watermark bitmaps of other formats: alpha formats keep their alpha, the rest become 24-bit
// pixels. Each case gives one 4 x 2 bitmap's bytes and the colour (blue, green, red, alpha) that
// pixel (1, 1) and pixel (3, 0) are drawn with.
TEST(ImageWatermark, OtherFormatsAreConvertedNotCut) {
  qel_palette palette;
  palette.count = 3;
  palette.entries[0] = 0xFF000000u;
  palette.entries[1] = 0xFF102030u;  // red 0x10, green 0x20, blue 0x30
  palette.entries[2] = 0x80FFFFFFu;
  struct Case {
    const char* name;
    ImageFormat format;
    unsigned stride;
    std::vector<std::uint8_t> rows;
    std::uint8_t pixel11[4], pixel30[4];
  } cases[] = {
      {"Bgra32", Bgra32, 16, {0,0,0,0, 0,0,0,0, 0,0,0,0, 9,8,7,200,   0,0,0,0, 50,60,70,100, 0,0,0,0, 0,0,0,0},
       {50, 60, 70, 100}, {9, 8, 7, 200}},
      {"Rgba32", Rgba32, 16, {0,0,0,0, 0,0,0,0, 0,0,0,0, 7,8,9,200,   0,0,0,0, 70,60,50,100, 0,0,0,0, 0,0,0,0},
       {50, 60, 70, 100}, {9, 8, 7, 200}},
      {"Bgrx32", Bgrx32, 16, {0,0,0,0, 0,0,0,0, 0,0,0,0, 9,8,7,1,   0,0,0,0, 50,60,70,0, 0,0,0,0, 0,0,0,0},
       {50, 60, 70, 255}, {9, 8, 7, 255}},
      {"Cmyk32", Cmyk32, 16, {0,0,0,0, 0,0,0,0, 0,0,0,0, 255,0,0,0,   0,0,0,0, 0,0,0,51, 0,0,0,0, 0,0,0,0},
       {204, 204, 204, 255}, {255, 255, 0, 255}},
      {"Grey8", Grey8, 4, {0, 0, 0, 77, 0, 140, 0, 0}, {140, 140, 140, 255}, {77, 77, 77, 255}},
      {"Palette8", Palette8, 4, {0, 0, 0, 2, 0, 1, 0, 7}, {0x30, 0x20, 0x10, 255}, {255, 255, 255, 255}},
      {"Mono1", Mono1, 4, {0x10, 0, 0, 0, 0x40, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"Bgr565", Bgr565, 8, {0,0, 0,0, 0,0, 0x1F,0x00,   0,0, 0xE0,0x07, 0,0, 0,0}, {0, 255, 0, 255}, {255, 0, 0, 255}},
      {"Bgr24Alt", Bgr24Alt, 12, {0,0,0, 0,0,0, 0,0,0, 1,2,3,   0,0,0, 4,5,6, 0,0,0, 0,0,0}, {4, 5, 6, 255},
       {1, 2, 3, 255}},
  };
  const auto page = MakePage(24, 10, 71);  // the image lands at (10, 4)
  const auto original = ReadRows(*page, 72);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto watermark = MakeBitmap(4, 2, c.format, c.stride, [&](unsigned x, unsigned y) { return c.rows[y * c.stride + x]; },
                                      c.format == Palette8 ? &palette : nullptr);
    const RenderResult result = Render(*page, ImageSettings(1.0), watermark.get());
    ASSERT_TRUE(result.ok);
    const struct {
      unsigned x, y;
      const std::uint8_t* colour;
    } checks[] = {{11, 5, c.pixel11}, {13, 4, c.pixel30}};
    for (const auto& check : checks) {
      const std::uint8_t* was = Pixel(original, 24, check.x, check.y);
      const std::uint8_t* now = Pixel(result.pixels, 24, check.x, check.y);
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(now[channel], BlendChannel(check.colour[channel], was[channel], check.colour[3]))
            << "pixel " << check.x << "," << check.y << " channel " << channel;
      }
    }
    // Outside the image nothing changes.
    EXPECT_EQ(std::memcmp(Pixel(result.pixels, 24, 0, 0), Pixel(original, 24, 0, 0), 3 * 24 * 4), 0);
    EXPECT_EQ(std::memcmp(Pixel(result.pixels, 24, 0, 6), Pixel(original, 24, 0, 6), 3 * 24 * 4), 0);
  }
}

TEST(ImageWatermark, UnknownFormatOrEmptyBitmapDrawsNothing) {
  const auto page = MakePage(30, 20, 81);
  const auto unknown = MakeBitmap(4, 4, Unknown, 16, [](unsigned, unsigned) { return 0xAB; });
  const BitmapBuffer empty(0, 0, 0, Bgr24, 96, 0, nullptr, false);
  for (const BitmapBuffer* watermark : {static_cast<const BitmapBuffer*>(unknown.get()), &empty}) {
    const RenderResult result = Render(*page, ImageSettings(1.0), watermark);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.pixels, ReadRows(*page, 90));
  }
}

// A 10-pixel-wide watermark becomes a 24-bit GDI+ image with rows of 30 bytes in a stride of 32:
// 24-bit rows (packed or padded) are copied 30 bytes a row, 32-bit rows of 40 bytes are converted.
// Every pixel lands right, so no row spilled into the next.
TEST(ImageWatermark, NarrowRowsFitTheTwentyFourBitImage) {
  struct Case {
    ImageFormat format;
    unsigned stride, pixelBytes;
  } cases[] = {{Bgr24, 30, 3}, {Bgr24, 32, 3}, {Bgrx32, 40, 4}};
  const auto page = MakePage(40, 20, 91);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", stride " << c.stride);
    auto value = [](unsigned x, unsigned y) { return static_cast<std::uint8_t>(x * 3 + y * 17 + 1); };
    const auto watermark = MakeBitmap(10, 6, c.format, c.stride, [&](unsigned x, unsigned y) {
      return x >= 10 * c.pixelBytes || x % c.pixelBytes == 3 ? std::uint8_t{0xEE} : value(x, y);
    });
    std::vector<std::uint8_t> image;
    for (unsigned y = 0; y < 6; ++y) {
      for (unsigned x = 0; x < 10 * c.pixelBytes; ++x) {
        if (x % c.pixelBytes != 3) image.push_back(value(x, y));
      }
    }
    const RenderResult result = Render(*page, ImageSettings(1.0), watermark.get());
    ASSERT_TRUE(result.ok);
    ExpectWholePixelPlacement(result.pixels, *page, image, 10, 6, 15, 7, 255);
  }
}

// Renders forced into bands by the memory budget equal the one-band render byte for byte, for
// watermarks at whole and half pixels that straddle band boundaries, from bitmaps and from files.
TEST(ImageWatermark, BandedRendersEqualTheOneBandRender) {
  struct Case {
    const char* name;
    unsigned pageWidth, pageHeight;
    unsigned imageWidth, imageHeight;  // 0: the PNG fixture
    double alpha;
    std::size_t bandCounts;  // distinct band counts that the headrooms give
  } cases[] = {
      {"whole pixels", 1000, 800, 200, 100, 0.5, 3},
      {"half pixels both ways", 1001, 997, 200, 101, 0.6, 3},
      {"file with alpha at a half row", 640, 509, 0, 0, 0.8, 3},
      // The image's room is a third of the page: every headroom gives bands of a quarter or an eighth.
      {"taller than the page", 900, 333, 50, 500, 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = MakePage(c.pageWidth, c.pageHeight, c.pageWidth);
    const auto watermark = c.imageWidth != 0 ? MakePage(c.imageWidth, c.imageHeight, c.imageHeight) : nullptr;
    const WatermarkSettings settings = ImageSettings(c.alpha, c.imageWidth == 0 ? FixturePath("alpha_logo.png") : "");
    const RenderResult whole = Render(*page, settings, watermark.get());
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.bands, 1u);
    ASSERT_NE(whole.pixels, ReadRows(*page, std::size_t{c.pageWidth} * 3)) << "the watermark was drawn";

    // Headroom for a band of h rows and the trial block of h + 1 rows, plus room for the watermark
    // image: the search then settles on the largest height of its halving sequence that fits. It
    // stays below the trial block of the whole page, which drawing the page in place would take.
    const std::size_t row = std::size_t{c.pageWidth} * 3 + 4;
    // A file's decoder draws its working memory (libpng's, some 50 KB) on the budget too.
    const std::size_t imageRoom =
        std::size_t{c.imageWidth + 26} * (c.imageHeight + 14) * 8 + (16 << 10) + (c.imageWidth == 0 ? 64 << 10 : 0);
    const std::size_t wholePageTrial = (std::size_t{c.pageHeight} + 1) * c.pageWidth * 3;
    std::set<std::size_t> bandCounts;
    for (unsigned rows : {c.pageHeight * 2 / 5, c.pageHeight / 5, c.pageHeight / 10, c.pageHeight / 20, c.pageHeight / 40, 6u}) {
      SCOPED_TRACE(testing::Message() << "headroom for " << rows << " rows");
      const std::size_t decodes = qel::gdiplus::FileDecodeCount();
      const RenderResult banded = Render(*page, settings, watermark.get(),
                                         std::min((2 * std::size_t{rows} + 1) * row + imageRoom, wholePageTrial - 1));
      ASSERT_TRUE(banded.ok);
      EXPECT_GT(banded.bands, 1u);
      bandCounts.insert(banded.bands);
      EXPECT_TRUE(banded.pixels == whole.pixels) << "banded render in " << banded.bands << " bands differs";
      if (c.imageWidth == 0) {
        EXPECT_EQ(qel::gdiplus::FileDecodeCount(), decodes + 1) << "decoded once a render";
      }
    }
    EXPECT_GE(bandCounts.size(), c.bandCounts);
  }
}

// Short of memory for the watermark image, the render fails rather than hand back the page without
// it; with nothing to draw, the same budget renders the copy.
TEST(ImageWatermark, LackOfMemoryForTheImageFailsTheRender) {
  const auto page = MakePage(400, 300, 101);
  const auto watermark = MakePage(300, 200, 102);
  const std::size_t headroom = 41 * 1204 + (12 << 10);  // bands of 19 rows, not the 180 kB image
  const RenderResult starved = Render(*page, ImageSettings(1.0), watermark.get(), headroom);
  EXPECT_FALSE(starved.ok);
  const RenderResult nothingToDraw = Render(*page, ImageSettings(1.0, FixturePath("no_such_file.png")), nullptr, headroom);
  ASSERT_TRUE(nothingToDraw.ok);
  EXPECT_GT(nothingToDraw.bands, 1u);
  EXPECT_EQ(nothingToDraw.pixels, ReadRows(*page, 1200));
}

// The image watermark turned by its angle: unchanged bytes without one, the turned corners where
// the geometry puts them, exact quarter turns, soft edges that keep their colour, the turned box at
// its margin and scaled to its share, the text unmoved after it, and banded renders equal to one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "tests/support/render_fixture.h"

using namespace imaging_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

const std::uint8_t* Pixel(const std::vector<std::uint8_t>& pixels, unsigned width, int x, int y) {
  return pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
}

// A 24-bit bitmap of one colour (blue, green, red).
std::unique_ptr<BitmapBuffer> Solid(unsigned width, unsigned height, std::uint8_t blue, std::uint8_t green,
                                    std::uint8_t red) {
  const std::uint8_t colour[3] = {blue, green, red};
  return MakeBitmap(width, height, Bgr24, width * 3, [&](unsigned x, unsigned) { return colour[x % 3]; });
}

WatermarkSettings Turned(double degrees, double alpha = 1.0) {
  WatermarkSettings settings = ImageSettings(alpha);
  settings.placement.imageAngle = degrees;
  return settings;
}

// The bounds of the pixels whose red channel fell below half: a pure blue mark over a white page
// covers them by more than half.
struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
};
Ink HalfCovered(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height) {
  Ink ink;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      if (Pixel(pixels, width, static_cast<int>(x), static_cast<int>(y))[2] >= 128) continue;
      ink.left = std::min(ink.left, static_cast<int>(x));
      ink.right = std::max(ink.right, static_cast<int>(x));
      ink.top = std::min(ink.top, static_cast<int>(y));
      ink.bottom = std::max(ink.bottom, static_cast<int>(y));
    }
  }
  return ink;
}

// Expects the half-covered pixels to span the box [left, right) x [top, bottom) within a pixel.
void ExpectInkSpans(const Ink& ink, double left, double top, double right, double bottom) {
  EXPECT_NEAR(ink.left, left, 1.0);
  EXPECT_NEAR(ink.top, top, 1.0);
  EXPECT_NEAR(ink.right + 1, right, 1.0);
  EXPECT_NEAR(ink.bottom + 1, bottom, 1.0);
}

}  // namespace

// Without the key, and with 0 or a whole turn, the render is today's, byte for byte: centred at a
// half pixel, in a corner, scaled to a share and tiled.
TEST(TurnedImageWatermark, NoTurnDrawsTheUprightBytes) {
  const auto page = MakePage(301, 203, 5);
  const auto watermark = MakePage(40, 21, 6);
  WatermarkPlacement corner;
  corner.gravity = Gravity::SouthEast;
  corner.margin = 7.5;
  WatermarkPlacement share;
  share.imageWidthShare = 0.3;
  WatermarkPlacement tiles;
  tiles.tile = true;
  tiles.tileGapX = 9;
  for (const WatermarkPlacement& placement : {WatermarkPlacement{}, corner, share, tiles}) {
    WatermarkSettings upright = ImageSettings(0.7);
    upright.placement = placement;
    const RenderResult expected = Render(*page, upright, watermark.get());
    ASSERT_TRUE(expected.ok);
    for (double angle : {0.0, 360.0, -360.0}) {
      WatermarkSettings settings = upright;
      settings.placement.imageAngle = angle;
      const RenderResult result = Render(*page, settings, watermark.get());
      ASSERT_TRUE(result.ok);
      EXPECT_TRUE(result.pixels == expected.pixels) << "angle " << angle;
    }
  }
}

// An opaque blue square on a white page, turned about the page's centre: its half-covered pixels
// reach each turned corner within a pixel, pixels two or more inside are the square's colour
// exactly and pixels two or more outside are untouched.
TEST(TurnedImageWatermark, TurnedSquareCornersLieWhereTheGeometryPutsThem) {
  const auto page = Solid(200, 160, 255, 255, 255);
  const auto square = Solid(40, 40, 255, 0, 0);
  for (double angle : {30.0, -30.0, 45.0, 107.0, -200.0}) {
    SCOPED_TRACE(testing::Message() << angle << " degrees");
    const RenderResult result = Render(*page, Turned(angle), square.get());
    ASSERT_TRUE(result.ok);
    // Clockwise on the page: x' = x cos - y sin, y' = x sin + y cos about the centre (100, 80).
    const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (double x : {-20.0, 20.0}) {
      for (double y : {-20.0, 20.0}) {
        left = std::min(left, 100 + x * c - y * s), right = std::max(right, 100 + x * c - y * s);
        top = std::min(top, 80 + x * s + y * c), bottom = std::max(bottom, 80 + x * s + y * c);
      }
    }
    ExpectInkSpans(HalfCovered(result.pixels, 200, 160), left, top, right, bottom);
    int wrong = 0;
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 200; ++x) {
        // The distance of the pixel centre from the square, in the square's own axes.
        const double dx = x + 0.5 - 100, dy = y + 0.5 - 80;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        const double outside = std::max(std::fabs(u), std::fabs(v)) - 20;
        const std::uint8_t* pixel = Pixel(result.pixels, 200, x, y);
        const bool blue = pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 0;
        const bool white = pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
        if ((outside <= -2 && !blue) || (outside >= 2 && !white)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Quarter turns of a random image whose texel centres fall on pixel centres copy each texel to
// the pixel the turn takes it to, within rounding, and touch nothing outside the turned box.
TEST(TurnedImageWatermark, QuarterTurnsMoveEachPixelExactly) {
  const auto page = MakePage(200, 150, 21);
  const auto watermark = MakePage(30, 20, 22);
  const auto image = ReadRows(*watermark, 90);
  const auto original = ReadRows(*page, 600);
  for (int quarter : {1, 2, 3, -1}) {
    SCOPED_TRACE(testing::Message() << quarter * 90 << " degrees");
    const RenderResult result = Render(*page, Turned(quarter * 90.0), watermark.get());
    ASSERT_TRUE(result.ok);
    const int c = quarter % 2 == 0 ? -1 : 0;
    const int s = quarter == 1 ? 1 : quarter % 2 == 0 ? 0 : -1;
    int worst = 0, outsideChanged = 0;
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 200; ++x) {
        // The page pixel's centre turned back into the image: (u, v) = R^-1 (p - centre).
        const double dx = x + 0.5 - 100, dy = y + 0.5 - 75;
        const double u = dx * c + dy * s + 15, v = -dx * s + dy * c + 10;
        const std::uint8_t* now = Pixel(result.pixels, 200, x, y);
        if (u < 0 || v < 0 || u >= 30 || v >= 20) {
          outsideChanged += !std::equal(now, now + 3, Pixel(original, 200, x, y));
          continue;
        }
        const std::uint8_t* from = Pixel(image, 30, static_cast<int>(u), static_cast<int>(v));
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(now[k] - from[k]));
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(outsideChanged, 0);
  }
}

// A white logo with soft, fully transparent black surroundings, turned over a white page, leaves
// the page white: the transparent texels' colour never bleeds into the edge. A red logo likewise
// keeps its red channel.
TEST(TurnedImageWatermark, SoftEdgesKeepTheirColour) {
  const auto page = Solid(120, 100, 255, 255, 255);
  struct Case {
    const char* name;
    std::uint8_t blue, green, red;
    int channel;  // the one that must stay at 255 over white
  } cases[] = {{"white", 255, 255, 255, -1}, {"red", 0, 0, 255, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Alpha falls off from the middle; where it reaches 0 the colour is black.
    const auto logo = MakeBitmap(60, 40, Bgra32, 240, [&](unsigned byte, unsigned y) -> std::uint8_t {
      const double dx = (byte / 4 + 0.5 - 30) / 24, dy = (y + 0.5 - 20) / 16;
      const double alpha = std::clamp(1.4 - 1.6 * std::hypot(dx, dy), 0.0, 1.0);
      const std::uint8_t colour[4] = {c.blue, c.green, c.red, static_cast<std::uint8_t>(std::lround(alpha * 255))};
      return alpha == 0 ? 0 : colour[byte % 4];
    });
    for (double angle : {30.0, -73.0}) {
      const RenderResult result = Render(*page, Turned(angle), logo.get());
      ASSERT_TRUE(result.ok);
      int darkest = 255;
      for (std::size_t i = 0; i < result.pixels.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
          if (c.channel < 0 || k == c.channel) darkest = std::min<int>(darkest, result.pixels[i + k]);
        }
      }
      EXPECT_GE(darkest, 252) << angle << " degrees";
      // Over black the logo shows, so the page above was drawn on.
      const auto black = Solid(120, 100, 0, 0, 0);
      const RenderResult shown = Render(*black, Turned(angle), logo.get());
      ASSERT_TRUE(shown.ok);
      EXPECT_NE(shown.pixels, ReadRows(*black, 360)) << "the logo was drawn";
    }
  }
}

// In a corner, the box of the turned corners sits at the margin from the edges the gravity names.
TEST(TurnedImageWatermark, TurnedBoxSitsAtItsMargin) {
  const auto page = Solid(300, 200, 255, 255, 255);
  const auto mark = Solid(50, 30, 255, 0, 0);
  const double c = std::cos(30 * kPi / 180), s = std::sin(30 * kPi / 180);
  const double boxWidth = 50 * c + 30 * s, boxHeight = 50 * s + 30 * c;
  struct Case {
    Gravity gravity;
    double left, top;
  } cases[] = {{Gravity::SouthEast, 300 - 12 - boxWidth, 200 - 12 - boxHeight},
               {Gravity::NorthWest, 12, 12},
               {Gravity::West, 12, (200 - boxHeight) / 2}};
  for (const Case& place : cases) {
    SCOPED_TRACE(static_cast<int>(place.gravity));
    WatermarkSettings settings = Turned(30);
    settings.placement.gravity = place.gravity;
    settings.placement.margin = 12;
    const RenderResult result = Render(*page, settings, mark.get());
    ASSERT_TRUE(result.ok);
    ExpectInkSpans(HalfCovered(result.pixels, 300, 200), place.left, place.top, place.left + boxWidth,
                   place.top + boxHeight);
  }
}

// Scaled to a share of the page's width, the turned box is what takes that share.
TEST(TurnedImageWatermark, AShareOfTheWidthIsTheTurnedBoxs) {
  const auto page = Solid(300, 200, 255, 255, 255);
  const auto mark = Solid(60, 20, 255, 0, 0);
  WatermarkSettings settings = Turned(90);
  settings.placement.imageWidthShare = 0.2;  // the turned box 60 wide: the image 180 x 60
  const RenderResult result = Render(*page, settings, mark.get());
  ASSERT_TRUE(result.ok);
  ExpectInkSpans(HalfCovered(result.pixels, 300, 200), 120, 10, 180, 190);
}

// The text drawn after a turned image lands where it lands without the image: the image's turn is
// taken back off the context before the text is drawn.
TEST(TurnedImageWatermark, TheTextAfterItIsNotTurned) {
  const auto page = Solid(400, 200, 255, 255, 255);
  const auto mark = Solid(12, 12, 255, 0, 0);
  WatermarkSettings settings = Turned(33);
  settings.text = u"Unmoved";
  settings.faceName = u"DejaVu Sans";
  settings.size = 30;
  settings.colour = 0x000000;
  const RenderResult both = Render(*page, settings, mark.get());
  const RenderResult textOnly = Render(*page, settings, nullptr);
  ASSERT_TRUE(both.ok && textOnly.ok);
  ASSERT_NE(textOnly.pixels, ReadRows(*page, 1200)) << "the text was drawn";
  int differing = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (std::hypot(x + 0.5 - 200, y + 0.5 - 100) <= 12) continue;  // where the image is
      differing += !std::equal(Pixel(both.pixels, 400, x, y), Pixel(both.pixels, 400, x, y) + 3,
                               Pixel(textOnly.pixels, 400, x, y));
    }
  }
  EXPECT_EQ(differing, 0);
}

// Renders forced into bands equal the one-band render byte for byte when bands cut through the
// turned image: centred, in a corner, scaled, tiled, from a file with alpha, and at quarter turns
// on a half pixel.
TEST(TurnedImageWatermark, BandedRendersEqualTheOneBandRender) {
  struct Case {
    const char* name;
    unsigned pageWidth, pageHeight;
    unsigned imageWidth, imageHeight;  // 0: the PNG fixture
    double angle;
    WatermarkPlacement placement;
  };
  WatermarkPlacement corner;
  corner.gravity = Gravity::SouthEast;
  corner.margin = 5.3;
  WatermarkPlacement share;
  share.imageWidthShare = 0.1;
  WatermarkPlacement tiles;
  tiles.tile = true;
  tiles.tileGapX = 6;
  tiles.tileGapY = 3.5;
  tiles.tileStagger = true;
  const Case cases[] = {
      {"centred", 1200, 500, 120, 70, 30, {}},
      {"quarter turn at a half pixel", 1201, 497, 120, 71, 90, {}},
      {"in a corner", 1200, 500, 120, 70, -25, corner},
      {"scaled to a share", 1200, 480, 100, 50, 45, share},
      {"tiled", 1200, 400, 40, 20, 20, tiles},
      {"file with alpha", 1200, 255, 0, 0, -20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = MakePage(c.pageWidth, c.pageHeight, c.pageWidth);
    const auto watermark = c.imageWidth != 0 ? MakePage(c.imageWidth, c.imageHeight, c.imageHeight) : nullptr;
    WatermarkSettings settings = Turned(c.angle, 0.8);
    settings.placement = c.placement;
    settings.placement.imageAngle = c.angle;
    if (c.imageWidth == 0) settings.imagePath = Widen(FixturePath("alpha_logo.png"));
    // Each band opens a context, and one more for the scaled copy or the tile.
    const std::size_t contextsPerBand = 1 + (c.placement.scalesImage() || c.placement.tile ? 1 : 0);
    const RenderResult whole = Render(*page, settings, watermark.get());
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.bands, contextsPerBand);
    ASSERT_NE(whole.pixels, ReadRows(*page, std::size_t{c.pageWidth} * 3)) << "the watermark was drawn";

    // Room for bands of about rows rows, and for the image: its copies, the rows the filter reads,
    // its scaled copy and its tile.
    const std::size_t row = std::size_t{c.pageWidth} * 3 + 4;
    const std::size_t imageRoom = std::size_t{std::max(c.imageWidth, 30u)} * std::max(c.imageHeight, 30u) * 16 + (48 << 10);
    std::set<std::size_t> bandCounts;
    for (unsigned rows : {c.pageHeight / 3, c.pageHeight / 7, 13u, 5u}) {
      SCOPED_TRACE(testing::Message() << "headroom for " << rows << " rows");
      const RenderResult banded = Render(*page, settings, watermark.get(), (2 * std::size_t{rows} + 1) * row + imageRoom);
      ASSERT_TRUE(banded.ok);
      bandCounts.insert(banded.bands / contextsPerBand);
      EXPECT_TRUE(banded.pixels == whole.pixels) << "banded render in " << banded.bands / contextsPerBand << " bands differs";
    }
    EXPECT_GE(bandCounts.size(), 3u) << testing::PrintToString(bandCounts);
    EXPECT_GT(*bandCounts.begin(), 1u);
  }
}

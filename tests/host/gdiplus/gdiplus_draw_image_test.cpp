// GDI+ GdipDrawImageRectRect: exact copies at whole pixels, bilinear and bicubic sampling
// otherwise, clipping, drawing a bitmap onto itself, bad calls and extreme mappings that stay in bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/blend.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "tests/host/gdiplus/gdiplus_draw_objects.h"

using qel::gdiplus::BlendChannel;
using namespace drawtest;

// Every destination pixel is the exact blend of the one source pixel over it, for each pair of
// formats, through an alpha-scaling matrix.
TEST(GdiplusDrawImage, WholePixelOffsetsBlendEachSourcePixelExactly) {
  // Declared first, so it is destroyed last, after the bitmaps, contexts and attributes made below
  // it.
  GdiplusSession session;
  struct Case {
    PixelFormat source, target;
    float alpha;
  } cases[] = {
      {PixelFormat24bppRGB, PixelFormat24bppRGB, 0.5f},  {PixelFormat24bppRGB, PixelFormat24bppRGB, 1.0f},
      {PixelFormat24bppRGB, PixelFormat24bppRGB, 0.3f},  {PixelFormat32bppARGB, PixelFormat24bppRGB, 0.7f},
      {PixelFormat32bppARGB, PixelFormat24bppRGB, 1.0f}, {PixelFormat32bppRGB, PixelFormat24bppRGB, 0.5f},
      {PixelFormat24bppRGB, PixelFormat32bppARGB, 0.5f}, {PixelFormat32bppARGB, PixelFormat32bppARGB, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.source << " onto " << c.target << std::dec << " at " << c.alpha);
    TestBitmap page(40, 30, c.target);
    TestBitmap image(13, 7, c.source);
    // Different seeds give the page and the image unrelated bytes, so a pixel read from the wrong
    // place or left undrawn shows up in the comparison. Fixed seeds make a failure repeat with the
    // same pixels.
    page.FillRandom(1);
    image.FillRandom(2);
    // Both snapshots must come before the draw: the expected blend starts from the page as it was.
    const auto before = page.Read();
    const auto source = image.Read();
    {
      // The inner scope deletes the attributes and then the context before the page is read back.
      TestGraphics graphics(page.get());
      TestAttributes attributes(c.alpha);
      ASSERT_EQ(Draw(graphics.get(), image.get(), 20, 11, 13, 7, attributes.get()), Ok);
    }
    const auto after = page.Read();
    const int pageBytes = page.bytesPerPixel(), imageBytes = image.bytesPerPixel();
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const std::uint8_t* was = At(before, 40, pageBytes, x, y);
        const std::uint8_t* now = At(after, 40, pageBytes, x, y);
        // The image covers columns 20 to 32 (20 + 13 = 33 is the first beyond it) and rows 11 to
        // 17 (11 + 7 = 18). Pixels outside must keep their old bytes, including the alpha byte of
        // a 32-bit page.
        if (x < 20 || x >= 33 || y < 11 || y >= 18) {
          ASSERT_EQ(std::memcmp(was, now, pageBytes), 0) << "outside the image at " << x << "," << y;
          continue;
        }
        const std::uint8_t* from = At(source, 13, imageBytes, x - 20, y - 11);
        // A 32bppRGB source also has a fourth byte, and FillRandom puts noise in it, but that
        // format carries no alpha, so the source counts as opaque.
        const int sourceAlpha = c.source == PixelFormat32bppARGB ? from[3] : 255;
        // The scaled alpha is rounded to a whole byte before blending, halves upwards: 255 * 0.5 =
        // 127.5 gives 128. The float is widened unchanged, so 0.3f, which lies just above 0.3,
        // gives 76.500003 and therefore 77.
        const auto alpha = static_cast<std::uint8_t>(std::lround(sourceAlpha * double{c.alpha}));
        // The blend functions update this copy of the old page pixel in place. On a 24-bit page
        // the fourth byte is a filler that the comparison of pageBytes bytes leaves out.
        std::uint8_t expected[4] = {was[0], was[1], was[2], pageBytes == 4 ? was[3] : std::uint8_t{0}};
        // A page with its own alpha needs the blend that also works out the resulting alpha; the
        // other target in the table is 24-bit and counts as opaque.
        if (c.target == PixelFormat32bppARGB) {
          qel::gdiplus::BlendOverStraight(from, alpha, expected);
        } else {
          qel::gdiplus::BlendOverOpaque(from, alpha, expected);
        }
        // ASSERT rather than EXPECT ends the test at the first wrong pixel instead of printing up
        // to 1200 of them per case.
        ASSERT_EQ(std::memcmp(expected, now, pageBytes), 0) << "at " << x << "," << y;
      }
    }
  }
}

// Alpha 0 must leave the page byte for byte as it was, and a draw without attributes must copy the
// source bytes unchanged. The alpha 0 draw comes first, while the page still matches its snapshot.
TEST(GdiplusDrawImage, OpaqueCopyAndNoDrawAtTheAlphaExtremes) {
  GdiplusSession session;
  TestBitmap page(20, 10, PixelFormat24bppRGB);
  TestBitmap image(5, 5, PixelFormat24bppRGB);
  page.Fill(10, 20, 30);
  image.FillRandom(3);
  const auto before = page.Read();
  TestGraphics graphics(page.get());
  {
    TestAttributes none(0.0f);
    ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 5, 5, none.get()), Ok);
    EXPECT_EQ(page.Read(), before);
  }
  ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 5, 5), Ok);  // no attributes: drawn as it is
  const auto after = page.Read();
  const auto source = image.Read();
  for (int y = 0; y < 5; ++y) {
    // 15 bytes are one image row of 5 pixels at 3 bytes each; image row y lands on page row y + 2,
    // starting at column 2.
    EXPECT_EQ(std::memcmp(At(after, 20, 3, 2, y + 2), At(source, 5, 3, 0, y), 15), 0);
  }
}

// Images cut at every edge of the bitmap, and images wholly outside it.
TEST(GdiplusDrawImage, ClipsToTheBitmap) {
  GdiplusSession session;
  struct Case {
    float x, y;
  } cases[] = {{-3, -2}, {17, 8}, {-4, 7}, {15, -4}, {-100, 0}, {0, 50}, {-5, -5}, {-2.5f, -1.5f}, {18.5f, 8.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    TestBitmap page(20, 10, PixelFormat24bppRGB);
    TestBitmap image(5, 5, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    // White over black turns each result byte into the covered share of its pixel times 255.
    image.Fill(255, 255, 255);
    TestGraphics graphics(page.get());
    ASSERT_EQ(Draw(graphics.get(), image.get(), c.x, c.y, 5, 5), Ok);
    const auto after = page.Read();
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        // How much of pixel (x, y) the image rectangle covers.
        const double coverX = std::clamp(std::min<double>(x + 1, c.x + 5) - std::max<double>(x, c.x), 0.0, 1.0);
        // Clamping at 0 handles pixels the rectangle misses, where the difference is negative. For
        // the image at (-2.5, -1.5), pixel (2, 3) is covered by 2.5 - 2 = 0.5 across and 3.5 - 3 =
        // 0.5 down, so 255 * 0.25 = 63.75 is expected as 64.
        const double coverY = std::clamp(std::min<double>(y + 1, c.y + 5) - std::max<double>(y, c.y), 0.0, 1.0);
        EXPECT_EQ(At(after, 20, 3, x, y)[1], std::lround(255 * coverX * coverY)) << x << "," << y;
      }
    }
  }
}

// Rows of 24-bit texels drawn onto a black page through a destination and a source rectangle;
// the texels and the page's pixels are given by their blue value (green and red stay 0).
TEST(GdiplusDrawImage, RectanglesPlaceTheTexels) {
  const struct Case {
    const char* name;
    INT pageWidth, pageHeight;
    INT imageWidth, imageHeight;
    std::vector<std::uint8_t> texels;
    // A negative width mirrors: x = 4 with width -4 runs from column 4 down to 0, so the first
    // texel ends in column 3.
    float x, y, width, height;
    // In texels. Origin (1, 1) with size 2 by 1 in the 4 by 2 image picks the second row, 5 6 7 8,
    // from its second texel: 6 and 7.
    float sourceX, sourceY, sourceWidth, sourceHeight;
    // One blue value for each page pixel, row by row, so the length must be pageWidth *
    // pageHeight.
    std::vector<std::uint8_t> expected;
  } cases[] = {
      // At half a pixel each destination pixel is the average of two texels; the edges are half
      // covered: half of 10 over black, then (10+20)/2, (20+40)/2, (40+80)/2, half of 80.
      {"fractional offset samples bilinearly",
       12, 3, 4, 1, {10, 20, 40, 80}, 2.5f, 1, 4, 1, 0, 0, 4, 1,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 5, 15, 30, 60, 40, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"source rectangle selects part of the image",
       4, 1, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 2, 1, 1, 1, 2, 1, {6, 7, 0, 0}},
      {"mirrored destination flips the image",
       4, 1, 4, 1, {10, 20, 30, 40}, 4, 0, -4, 1, 0, 0, 4, 1, {40, 30, 20, 10}},
  };
  // Blue values as 24-bit pixels.
  const auto pixels = [](const std::vector<std::uint8_t>& blues) {
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t blue : blues) bytes.insert(bytes.end(), {blue, 0, 0});
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, declared before the bitmaps so that it outlives them.
    GdiplusSession session;
    TestBitmap page(c.pageWidth, c.pageHeight, PixelFormat24bppRGB);
    TestBitmap image(c.imageWidth, c.imageHeight, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    image.Write(pixels(c.texels));
    TestGraphics graphics(page.get());
    ASSERT_EQ(GdipDrawImageRectRect(graphics.get(), image.get(), c.x, c.y, c.width, c.height, c.sourceX, c.sourceY,
                                    c.sourceWidth, c.sourceHeight, UnitPixel, nullptr, nullptr, nullptr),
              Ok);
    // Comparing the whole page also proves that nothing was drawn beside the expected pixels and
    // that green and red stayed 0.
    EXPECT_EQ(page.Read(), pixels(c.expected));
  }
}

TEST(GdiplusDrawImage, ScalesThroughTheDestinationRectangle) {
  GdiplusSession session;
  TestBitmap page(10, 10, PixelFormat24bppRGB);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(200, 100, 50);
  TestGraphics graphics(page.get());
  // The 2 by 2 image is enlarged three times and covers pixels 2 to 7 both ways. It has a single
  // colour, so interpolating between its texels cannot change the value inside.
  ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 6, 6), Ok);
  const auto after = page.Read();
  // Well inside, the colour itself; outside the rectangle and its edge fringe, nothing.
  for (int y = 3; y < 7; ++y) {
    // Pixels 2 and 7, the outermost ones in the rectangle, are left unchecked because edge
    // sampling may mix in the black page.
    for (int x = 3; x < 7; ++x) EXPECT_EQ(At(after, 10, 3, x, y)[0], 200) << x << "," << y;
  }
  for (int i = 0; i < 10; ++i) {
    // The four outer lines of the page lie a full pixel away from the rectangle, beyond its
    // fringe.
    EXPECT_EQ(At(after, 10, 3, i, 0)[0], 0);
    EXPECT_EQ(At(after, 10, 3, 0, i)[0], 0);
    EXPECT_EQ(At(after, 10, 3, i, 9)[0], 0);
    EXPECT_EQ(At(after, 10, 3, 9, i)[0], 0);
  }
}

TEST(GdiplusDrawImage, DrawingABitmapOntoItselfReadsTheOriginal) {
  GdiplusSession session;
  TestBitmap page(6, 1, PixelFormat24bppRGB);
  page.Write({1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0});
  TestGraphics graphics(page.get());
  // Source columns 0 to 4 go to columns 1 to 5 of the same row, so the two overlap. Copying left
  // to right without keeping the original would spread the first pixel: 1 1 1 1 1 1 instead of 1 1
  // 2 3 4 5.
  ASSERT_EQ(GdipDrawImageRectRect(graphics.get(), page.get(), 1, 0, 5, 1, 0, 0, 5, 1, UnitPixel, nullptr, nullptr,
                                  nullptr),
            Ok);
  EXPECT_EQ(page.Read(), (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}));
}

TEST(GdiplusDrawImage, BadCallsFailWithoutDrawing) {
  GdiplusSession session;
  TestBitmap page(4, 4, PixelFormat24bppRGB);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(255, 255, 255);
  const auto before = page.Read();
  TestGraphics graphics(page.get());
  // Everything but the parameters is fixed and valid, so each call below fails for the one
  // argument that it changes.
  auto draw = [&](GpGraphics* g, GpImage* i, float sourceWidth, Unit unit, DrawImageAbort abort = nullptr) {
    return GdipDrawImageRectRect(g, i, 0, 0, 2, 2, 0, 0, sourceWidth, 2, unit, nullptr, abort, nullptr);
  };
  EXPECT_EQ(draw(nullptr, image.get(), 2, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), nullptr, 2, UnitPixel), InvalidParameter);
  // A source rectangle of zero width cannot be scaled to the destination.
  EXPECT_EQ(draw(graphics.get(), image.get(), 0, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), image.get(), NAN, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitInch), NotImplemented);
  // The callback asks for a stop by returning TRUE; a lambda without captures converts to the
  // plain function pointer.
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitPixel, [](void*) -> BOOL { return TRUE; }), Aborted);
  BitmapData data{};
  // While the page's pixels are locked, even for reading, a draw onto it must report ObjectBusy.
  // The unlock has to come before page.Read(), which takes a lock itself.
  ASSERT_EQ(GdipBitmapLockBits(page.get(), nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitPixel), ObjectBusy);
  ASSERT_EQ(GdipBitmapUnlockBits(page.get(), &data), Ok);
  // One comparison covers the failed draws above: had one of them touched the black page, white
  // would show.
  EXPECT_EQ(page.Read(), before);
  // The cast makes a value that is neither prepend nor append.
  EXPECT_EQ(GdipTranslateWorldTransform(graphics.get(), 1, 1, static_cast<MatrixOrder>(5)), InvalidParameter);
  EXPECT_EQ(GdipRotateWorldTransform(nullptr, 1, MatrixOrderAppend), InvalidParameter);
}

TEST(GdiplusGraphics, DisposingTheTargetFirstLeavesTheContextHarmless) {
  GdiplusSession session;
  // A raw handle instead of TestBitmap, because the test disposes the page early and the
  // destructor would dispose it a second time.
  GpBitmap* page = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &page), Ok);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(page, &graphics), Ok);
  ASSERT_EQ(GdipDisposeImage(page), Ok);
  // The context outlives its bitmap, so the draw must notice that the target is gone rather than
  // write to released pixels.
  EXPECT_EQ(Draw(graphics, image.get(), 0, 0, 2, 2), InvalidParameter);
  EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
  // Deleting the context works once, even without its target; the second call with the same handle
  // must be refused.
  EXPECT_EQ(GdipDeleteGraphics(graphics), InvalidParameter);
  // The variable still holds the deleted handle here, so the null check that follows proves that
  // the failing call cleared its output.
  EXPECT_EQ(GdipGetImageGraphicsContext(nullptr, &graphics), InvalidParameter);
  EXPECT_EQ(graphics, nullptr);
}

// Mappings far outside the bitmap, vanishingly small or huge, or not finite, draw at most what
// they cover and read and write nothing out of bounds.
TEST(GdiplusDrawImage, ExtremeMappingsStayInBounds) {
  GdiplusSession session;
  struct Case {
    const char* name;
    float x, y, width, height;
    // In degrees; 0 means that no rotation call is made.
    float rotation;
    float sourceX, sourceWidth;
  } cases[] = {
      {"far right", 1e30f, 0, 4, 4, 0, 0, 4},
      {"far left", -1e30f, 0, 4, 4, 0, 0, 4},
      {"far and fractional", 1e9f + 0.5f, -1e9f, 4, 4, 0, 0, 4},
      {"vanishingly small", 3, 3, 1e-30f, 1e-30f, 0, 0, 4},
      {"huge", -1e20f, -1e20f, 1e30f, 1e30f, 0, 0, 4},
      {"huge and turned", -1e6f, -1e6f, 2e6f, 2e6f, 33, 0, 4},
      {"turned by NaN", 2, 2, 4, 4, NAN, 0, 4},
      {"turned by infinity", 2, 2, 4, 4, INFINITY, 0, 4},
      {"source far outside", 2, 2, 4, 4, 0, 1e30f, 4},
      {"source partly outside", 2, 2, 4, 4, 0, -2, 4},
      {"mirrored", 6, 2, -4, 4, 0, 0, 4},
  };
  for (const Case& c : cases) {
    for (const InterpolationMode mode : {InterpolationModeDefault, InterpolationModeHighQualityBicubic}) {
      SCOPED_TRACE(testing::Message() << c.name << ", interpolation mode " << mode);
      TestBitmap page(8, 8, PixelFormat24bppRGB);
      TestBitmap image(4, 4, PixelFormat32bppARGB);
      page.Fill(0, 0, 0);
      // White at alpha 200 over black gives 200 at full cover and less at partial cover, which
      // sets the limit checked below.
      image.Fill(255, 255, 255, 200);
      TestGraphics graphics(page.get());
      ASSERT_EQ(GdipSetInterpolationMode(graphics.get(), mode), Ok);
      // NaN compares unequal to 0, so the NaN case does reach the rotation, which must accept it
      // with Ok.
      if (c.rotation != 0) {
        ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), c.rotation, MatrixOrderPrepend), Ok);
      }
      const Status status = GdipDrawImageRectRect(graphics.get(), image.get(), c.x, c.y, c.width, c.height, c.sourceX,
                                                  0, c.sourceWidth, 4, UnitPixel, nullptr, nullptr, nullptr);
      // A mapping that reaches no pixel of the page still counts as a successful draw.
      EXPECT_EQ(status, Ok);
      // More than 200 would mean that a pixel was blended twice or that the bicubic filter
      // overshot.
      for (std::uint8_t value : page.Read()) EXPECT_LE(value, 200);
    }
  }
}

// Random placements, sizes, source rectangles, turns and formats: every call ends with a status,
// and (under the sanitizers) nothing is read or written outside the two bitmaps.
TEST(GdiplusDrawImage, RandomDrawsStayInBounds) {
  GdiplusSession session;
  // With a fixed seed the round number in a failure message identifies the case. One more use of
  // random shifts all the later ones.
  std::mt19937 random(20261222);
  // Sizes go below zero to include mirrored rectangles, and angles pass a full turn in both
  // directions.
  std::uniform_real_distribution<float> position(-20, 30), size(-8, 24), angle(-400, 400);
  const PixelFormat formats[] = {PixelFormat24bppRGB, PixelFormat32bppRGB, PixelFormat32bppARGB};
  for (int round = 0; round < 400; ++round) {
    // Adding 1 keeps both sides at least one pixel long; the page is at most 17 by 13.
    TestBitmap page(1 + random() % 17, 1 + random() % 13, formats[random() % 3]);
    TestBitmap image(1 + random() % 9, 1 + random() % 9, formats[random() % 3]);
    page.FillRandom(static_cast<unsigned>(round));
    image.FillRandom(static_cast<unsigned>(round) + 1);
    TestGraphics graphics(page.get());
    if (random() % 2) GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic);
    if (random() % 2) GdipRotateWorldTransform(graphics.get(), angle(random), MatrixOrderPrepend);
    if (random() % 2) GdipTranslateWorldTransform(graphics.get(), position(random), position(random), MatrixOrderAppend);
    // One of 0, 0.25, 0.5, 0.75 and 1, so both extremes occur.
    const float alpha = static_cast<float>(random() % 5) / 4;
    TestAttributes attributes(alpha);
    const Status status =
        GdipDrawImageRectRect(graphics.get(), image.get(), position(random), position(random), size(random),
                              size(random), position(random) / 4, position(random) / 4, size(random), size(random),
                              UnitPixel, random() % 2 ? attributes.get() : nullptr, nullptr, nullptr);
    // Source sizes may come out negative or close to zero, so a refusal is accepted as well as Ok.
    // The pixels themselves are not compared.
    ASSERT_TRUE(status == Ok || status == InvalidParameter) << "round " << round << ": status " << status;
  }
}

// A one-pixel checkerboard turned by 45 degrees and made four times smaller averages to grey under
// the bicubic mode: the filter widens with the reduction instead of picking every fourth texel.
TEST(GdiplusDrawImage, TurnedAndShrunkBicubicAverages) {
  GdiplusSession session;
  TestBitmap page(24, 24, PixelFormat24bppRGB);
  TestBitmap board(64, 64, PixelFormat24bppRGB);
  std::vector<std::uint8_t> squares(64 * 64 * 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t value = (x + y) % 2 ? 255 : 0;
      std::fill_n(squares.begin() + (y * 64 + x) * 3, 3, value);
    }
  }
  board.Write(squares);
  page.Fill(0, 0, 0);
  TestGraphics graphics(page.get());
  ASSERT_EQ(GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic), Ok);
  // Both calls prepend, so the later one acts first on a point: the board turns about the origin
  // and then moves to the page centre (12, 12).
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 12, 12, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), 45, MatrixOrderPrepend), Ok);
  // 64 texels go into 16 pixels, and the rectangle is centred on the origin so that the turn keeps
  // its centre in place.
  ASSERT_EQ(Draw(graphics.get(), board.get(), -8, -8, 16, 16), Ok);
  const auto pixels = page.Read();
  // Pixels well inside the turned square (its inscribed circle has radius 8).
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Measured from pixel centres, hence the 0.5. Stopping at 5 leaves 3 pixels to the edge, so
      // that the widened filter does not take in the black around the board.
      if (std::hypot(x + 0.5 - 12, y + 0.5 - 12) > 5) continue;
      // Half the texels are 0 and half 255, so the mean is 127.5. Single picked texels would give
      // values near 0 or 255, far outside 116 to 140.
      EXPECT_NEAR(At(pixels, 24, 3, x, y)[0], 128, 12) << x << "," << y;
    }
  }
}

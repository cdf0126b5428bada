// GDI+ image attributes: colour matrices map pixels as row vectors, the grey matrix applies to
// greys, and the bitmap's own adjustment wins until it is disabled.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/gdiplus.h"
#include "tests/host/gdiplus/gdiplus_draw_objects.h"

using namespace drawtest;

// The colour matrix in its general row-vector form, per-channel form and with its grey flags.
TEST(GdiplusImageAttributes, ColourMatricesMapPixelsAsRowVectors) {
  GdiplusSession session;
  // A pixel is the row vector red, green, blue, alpha, 1, so the row index picks the source
  // channel and the column the target. Here m[0][2] sends red into blue and m[2][0] sends blue
  // into red.
  ColorMatrix swapRedBlue = TestAttributes::Identity();
  swapRedBlue.m[0][0] = swapRedBlue.m[2][2] = 0;
  swapRedBlue.m[0][2] = swapRedBlue.m[2][0] = 1;
  ColorMatrix invert = TestAttributes::Identity();
  // Row 4 is the constant term, so each colour becomes 1 - value on the 0 to 1 scale: a byte of 10
  // comes out as 245.
  for (int i = 0; i < 3; ++i) invert.m[i][i] = -1, invert.m[4][i] = 1;
  ColorMatrix greyFromGreen{};  // every colour channel takes green; alpha halves
  for (int i = 0; i < 3; ++i) greyFromGreen.m[1][i] = 1;
  // With green 200 every colour becomes 200 at half alpha, which blends over black to 100.
  greyFromGreen.m[3][3] = 0.5f, greyFromGreen.m[4][4] = 1;
  ColorMatrix brighten = TestAttributes::Identity();
  // From the case below: 0 gives 127.5 and rounds to 128, 100 gives 228, and 200 would give 327.5
  // and stops at 255.
  for (int i = 0; i < 3; ++i) brighten.m[4][i] = 0.5f;  // adds 127.5, clamped at 255

  struct Case {
    const char* name;
    ColorMatrix matrix;
    ColorMatrixFlags flags;
    // Bytes run blue first while matrix index 0 is red, so the two orders must not be mixed when
    // adding a case.
    std::uint8_t in[3];        // blue, green, red
    std::uint8_t expected[3];  // blended over black, page blue-green-red
  } cases[] = {
      {"swap red and blue", swapRedBlue, ColorMatrixFlagsDefault, {10, 20, 30}, {30, 20, 10}},
      {"invert", invert, ColorMatrixFlagsDefault, {10, 20, 30}, {245, 235, 225}},
      {"grey from green at half alpha", greyFromGreen, ColorMatrixFlagsDefault, {10, 200, 30}, {100, 100, 100}},
      {"brighten clamps", brighten, ColorMatrixFlagsDefault, {200, 0, 100}, {255, 128, 228}},
      {"skip greys leaves a grey", invert, ColorMatrixFlagsSkipGrays, {40, 40, 40}, {40, 40, 40}},
      {"skip greys maps a colour", invert, ColorMatrixFlagsSkipGrays, {40, 41, 40}, {215, 214, 215}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image lands on the middle one of three pixels, which is why bytes 3 to 5 are read back.
    TestBitmap page(3, 1, PixelFormat24bppRGB);
    TestBitmap image(1, 1, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    image.Write({c.in[0], c.in[1], c.in[2]});
    TestGraphics graphics(page.get());
    TestAttributes attributes(c.matrix, c.flags);
    ASSERT_EQ(Draw(graphics.get(), image.get(), 1, 0, 1, 1, attributes.get()), Ok);
    const auto after = page.Read();
    EXPECT_EQ(after[3], c.expected[0]);
    EXPECT_EQ(after[4], c.expected[1]);
    EXPECT_EQ(after[5], c.expected[2]);
  }
}

TEST(GdiplusImageAttributes, AltGreyUsesTheGreyMatrixForGreys) {
  GdiplusSession session;
  ColorMatrix zero{};  // colours vanish (alpha 0)
  ColorMatrix keep = TestAttributes::Identity();
  TestBitmap page(2, 1, PixelFormat24bppRGB);
  TestBitmap image(2, 1, PixelFormat24bppRGB);
  // A page that is not black tells a vanished pixel, which leaves 9, from one painted black.
  page.Fill(9, 9, 9);
  image.Write({50, 50, 50, 50, 60, 70});
  TestGraphics graphics(page.get());
  // The grey first pixel goes through keep and stays 50; the coloured second one goes through zero
  // and leaves the page as it was.
  TestAttributes attributes(zero, ColorMatrixFlagsAltGray, &keep);
  ASSERT_EQ(Draw(graphics.get(), image.get(), 0, 0, 2, 1, attributes.get()), Ok);
  EXPECT_EQ(page.Read(), (std::vector<std::uint8_t>{50, 50, 50, 9, 9, 9}));
}

TEST(GdiplusImageAttributes, BitmapAdjustmentWinsAndDisablingRemovesIt) {
  GdiplusSession session;
  TestBitmap page(1, 1, PixelFormat24bppRGB);
  TestBitmap image(1, 1, PixelFormat24bppRGB);
  image.Write({200, 200, 200});
  GpImageAttributes* attributes = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&attributes), Ok);
  const ColorMatrix quarter = TestAttributes::AlphaMatrix(0.25f);
  const ColorMatrix half = TestAttributes::AlphaMatrix(0.5f);
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &quarter, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  TestGraphics graphics(page.get());
  // The page is cleared before each draw, since the blends would otherwise add up. One byte is
  // enough because the image is grey.
  auto drawnOverBlack = [&] {
    page.Fill(0, 0, 0);
    EXPECT_EQ(Draw(graphics.get(), image.get(), 0, 0, 1, 1, attributes), Ok);
    return page.Read()[0];
  };
  EXPECT_EQ(drawnOverBlack(), 50);  // alpha 64 (63.75)
  // The default quarter matrix stays set. A result of 100 shows that the bitmap's matrix replaces
  // it; applying both would give about 25.
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &half, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(drawnOverBlack(), 100);
  // Disabling needs no matrix, and the default one takes effect again, hence 50.
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, FALSE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(drawnOverBlack(), 50);
  // Enabling without a matrix is refused.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  // The alternate grey flag needs a grey matrix, and none is passed.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &half, nullptr,
                                              ColorMatrixFlagsAltGray),
            InvalidParameter);
  EXPECT_EQ(GdipDisposeImageAttributes(attributes), Ok);
  // The pointer keeps its old value after the first dispose, so the second call has to refuse it.
  EXPECT_EQ(GdipDisposeImageAttributes(attributes), InvalidParameter);
}

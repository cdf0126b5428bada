// GDI+ world transforms: prepended and appended calls compose in order, a turn keeps the centre
// and the area, and the transform reads, resets and sets back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/gdiplus.h"
#include "tests/host/gdiplus/gdiplus_draw_objects.h"

using namespace drawtest;

// Where texel i of a three-texel row lands after each sequence of world-transform calls: the
// transforms compose in the order asked for, and positive angles turn clockwise.
TEST(GdiplusWorldTransform, PrependAndAppendComposeInOrder) {
  GdiplusSession session;
  struct Step {
    bool rotate;
    float a, b;  // angle, or dx and dy
    MatrixOrder order;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int x[3], y[3];
  } cases[] = {
      {"rotate 90, then translate appended", {{true, 90, 0, MatrixOrderPrepend}, {false, 10, 2, MatrixOrderAppend}},
       {9, 9, 9}, {2, 3, 4}},
      {"rotate 90, then translate prepended", {{true, 90, 0, MatrixOrderPrepend}, {false, 2, -10, MatrixOrderPrepend}},
       {9, 9, 9}, {2, 3, 4}},
      {"translate, then rotate 90 prepended", {{false, 10, 2, MatrixOrderPrepend}, {true, 90, 0, MatrixOrderPrepend}},
       {9, 9, 9}, {2, 3, 4}},
      {"translate, then rotate 180 appended", {{false, -8, -6, MatrixOrderPrepend}, {true, 180, 0, MatrixOrderAppend}},
       {7, 6, 5}, {5, 5, 5}},
      {"rotate -90 (anticlockwise), then translate appended",
       {{true, -90, 0, MatrixOrderPrepend}, {false, 3, 12, MatrixOrderAppend}}, {3, 3, 3}, {11, 10, 9}},
      {"rotate 450 is rotate 90", {{true, 450, 0, MatrixOrderPrepend}, {false, 10, 2, MatrixOrderAppend}},
       {9, 9, 9}, {2, 3, 4}},
      {"two translations add", {{false, 3, 1, MatrixOrderPrepend}, {false, 4, 2, MatrixOrderAppend}}, {7, 8, 9},
       {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBitmap page(20, 20, PixelFormat24bppRGB);
    TestBitmap image(3, 1, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    image.Write({50, 0, 0, 100, 0, 0, 150, 0, 0});
    TestGraphics graphics(page.get());
    for (const Step& step : c.steps) {
      if (step.rotate) {
        ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), step.a, step.order), Ok);
      } else {
        ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), step.a, step.b, step.order), Ok);
      }
    }
    ASSERT_EQ(Draw(graphics.get(), image.get(), 0, 0, 3, 1), Ok);
    const auto after = page.Read();
    int drawn = 0;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) drawn += At(after, 20, 3, x, y)[0] != 0;
    }
    EXPECT_EQ(drawn, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(after, 20, 3, c.x[i], c.y[i])[0], 50 * (i + 1)) << "texel " << i;
  }
}

TEST(GdiplusWorldTransform, FortyFiveDegreesKeepsTheCentreAndTheArea) {
  GdiplusSession session;
  TestBitmap page(40, 40, PixelFormat24bppRGB);
  TestBitmap image(10, 10, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(255, 255, 255);
  TestGraphics graphics(page.get());
  // About the page centre: move the centre to the origin, turn, move back.
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 20, 20, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), 45, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), -20, -20, MatrixOrderPrepend), Ok);
  ASSERT_EQ(Draw(graphics.get(), image.get(), 15, 15, 10, 10), Ok);
  const auto after = page.Read();
  long total = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) total += At(after, 40, 3, x, y)[0];
  }
  EXPECT_NEAR(total / 255.0, 100.0, 3.0);
  EXPECT_EQ(At(after, 40, 3, 20, 20)[0], 255);
  EXPECT_EQ(At(after, 40, 3, 20, 15)[0], 255) << "the diamond reaches 7 pixels up";
  EXPECT_EQ(At(after, 40, 3, 20, 11)[0], 0);
  EXPECT_EQ(At(after, 40, 3, 15, 15)[0], 0) << "the square's old corner is empty";
}

// The transform read into a matrix, reset to the identity, and set again from the matrix: a pixel
// drawn after each lands where that transform puts it.
TEST(GdiplusWorldTransform, GetResetAndSet) {
  GdiplusSession session;
  TestBitmap page(8, 4, PixelFormat24bppRGB);
  TestBitmap dot(1, 1, PixelFormat24bppRGB);
  dot.Fill(200, 100, 50);
  TestGraphics graphics(page.get());
  GpMatrix* matrix = nullptr;
  ASSERT_EQ(GdipCreateMatrix(&matrix), Ok);
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 5, 2, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipGetWorldTransform(graphics.get(), matrix), Ok);
  auto landsAt = [&](int x, int y) {
    page.Fill(0, 0, 0);
    ASSERT_EQ(Draw(graphics.get(), dot.get(), 0, 0, 1, 1), Ok);
    const auto pixels = page.Read();
    for (int py = 0; py < 4; ++py) {
      for (int px = 0; px < 8; ++px) {
        EXPECT_EQ(At(pixels, 8, 3, px, py)[0], px == x && py == y ? 200 : 0) << px << "," << py;
      }
    }
  };
  landsAt(5, 2);
  ASSERT_EQ(GdipResetWorldTransform(graphics.get()), Ok);
  landsAt(0, 0);
  ASSERT_EQ(GdipSetWorldTransform(graphics.get(), matrix), Ok);
  landsAt(5, 2);
  EXPECT_EQ(GdipSetWorldTransform(graphics.get(), nullptr), InvalidParameter);
  EXPECT_EQ(GdipGetWorldTransform(nullptr, matrix), InvalidParameter);
  EXPECT_EQ(GdipResetWorldTransform(nullptr), InvalidParameter);
  GdipDeleteMatrix(matrix);
}

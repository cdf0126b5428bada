// Text paths of the drawing stand-in: a filled path gives the same pixels as the drawn string, and
// its bounds, turned or not, hold the drawn ink to within a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

// Left and top are inclusive, right and bottom exclusive. The start values lose to the first ink
// pixel; a blank canvas keeps them, leaving right below left.
struct InkEdges {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
};

// Expects rows of three bytes per pixel without padding. Any pixel that is not pure white counts
// as ink, so faint edge pixels widen the result.
InkEdges EdgesOf(const std::vector<std::uint8_t>& pixels, int width, int height) {
  InkEdges edges;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
      edges.left = std::min(edges.left, x);
      edges.top = std::min(edges.top, y);
      edges.right = std::max(edges.right, x + 1);
      edges.bottom = std::max(edges.bottom, y + 1);
    }
  }
  return edges;
}

}  // namespace

TEST(GdiplusPath, AFilledPathIsTheDrawnStringAndItsBoundsHoldTheInk) {
  GdiplusScope gdiplus;
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 36, FontStyleBold, UnitPixel, &font), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
  const std::u16string text = u"Hgy Qj";
  // Only the position matters here: a layout box of zero size sets no limit on the text.
  const RectF origin{0, 0, 0, 0};

  for (const REAL angle : {0.0f, 30.0f, -75.0f}) {
    SCOPED_TRACE(angle);
    // The fractions place the outline between whole pixels, and starting at mid-height leaves room
    // for text turned downwards (30) or upwards (-75).
    const REAL dx = 100.25f, dy = 160.5f;
    Canvas drawn(300, 320);
    GdipTranslateWorldTransform(drawn.graphics(), dx, dy, MatrixOrderPrepend);
    // Prepending the rotation after the translation makes points turn about the text origin first
    // and move second. Swapping the calls would turn the offset too.
    GdipRotateWorldTransform(drawn.graphics(), angle, MatrixOrderPrepend);
    ASSERT_EQ(GdipDrawString(drawn.graphics(), text.c_str(), -1, font, &origin, nullptr, brush), Ok);

    GpPath* path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeWinding, &path), Ok);
    // Family, style and size must match the font above, or the pixel comparison below cannot hold.
    ASSERT_EQ(GdipAddPathString(path, text.c_str(), -1, family, FontStyleBold, 36, &origin, nullptr), Ok);
    GpMatrix* turn = nullptr;
    ASSERT_EQ(GdipCreateMatrix(&turn), Ok);
    GdipRotateMatrix(turn, angle, MatrixOrderPrepend);
    RectF measured{};
    // The matrix only turns, so these bounds are relative to the text origin, and dx and dy are
    // added when they are compared with the ink.
    ASSERT_EQ(GdipGetPathWorldBounds(path, &measured, turn, nullptr), Ok);
    // Turning the path itself gives the same bounds as measuring it through the matrix.
    ASSERT_EQ(GdipTransformPath(path, turn), Ok);
    RectF turned{};
    ASSERT_EQ(GdipGetPathWorldBounds(path, &turned, nullptr, nullptr), Ok);
    EXPECT_NEAR(turned.X, measured.X, 1e-3);
    EXPECT_NEAR(turned.Width, measured.Width, 1e-3);

    Canvas filled(300, 320);
    // The path is already turned, so this canvas gets the translation alone; rotating here as well
    // would turn the text twice.
    GdipTranslateWorldTransform(filled.graphics(), dx, dy, MatrixOrderPrepend);
    ASSERT_EQ(GdipFillPath(filled.graphics(), brush, path), Ok);
    EXPECT_EQ(filled.Pixels(), drawn.Pixels());

    const InkEdges ink = EdgesOf(drawn.Pixels(), 300, 320);
    // One pixel of tolerance covers ink edges being whole pixels while the bounds are fractional.
    EXPECT_NEAR(ink.left, dx + measured.X, 1.0);
    EXPECT_NEAR(ink.top, dy + measured.Y, 1.0);
    EXPECT_NEAR(ink.right, dx + measured.X + measured.Width, 1.0);
    EXPECT_NEAR(ink.bottom, dy + measured.Y + measured.Height, 1.0);
    GdipDeleteMatrix(turn);
    GdipDeletePath(path);
  }
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
}

// A pen is centred on each outline: a pen wider than the stems of an "O" covers them fully where
// the rings around the outer and inner contours overlap, and reaches half its width beyond the ink.
TEST(GdiplusPath, APenWiderThanAStemCoversItAndIsCentredOnTheEdges) {
  GdiplusScope gdiplus;
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeWinding, &path), Ok);
  const RectF origin{40, 30, 0, 0};
  ASSERT_EQ(GdipAddPathString(path, u"O", -1, family, FontStyleRegular, 60, &origin, nullptr), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
  GpPen* pen = nullptr;
  EXPECT_EQ(GdipCreatePen1(0xFF000000, -1, UnitPixel, &pen), InvalidParameter);
  ASSERT_EQ(GdipCreatePen1(0xFF000000, 30, UnitPixel, &pen), Ok);
  EXPECT_EQ(GdipSetPenLineJoin(pen, static_cast<LineJoin>(7)), InvalidParameter);
  ASSERT_EQ(GdipSetPenLineJoin(pen, LineJoinRound), Ok);

  Canvas filled(200, 160), stroked(200, 160);
  ASSERT_EQ(GdipFillPath(filled.graphics(), brush, path), Ok);
  ASSERT_EQ(GdipDrawPath(stroked.graphics(), pen, path), Ok);
  RectF bounds{};
  ASSERT_EQ(GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr), Ok);
  // Halfway down, the row crosses the left stem of the "O", then its hole, then the right stem.
  const int row = static_cast<int>(bounds.Y + bounds.Height / 2);
  // Black on white makes red serve as brightness: 255 is bare canvas, 0 is full ink.
  auto red = [](const Canvas& canvas, int x, int y) { return canvas.Pixels()[(static_cast<std::size_t>(y) * canvas.width() + x) * 3 + 2]; };
  int stemLeft = 0;
  while (red(filled, stemLeft, row) > 128) ++stemLeft;
  // Stops at the first light pixel inside the hole, so stemRight is exclusive.
  int stemRight = stemLeft;
  while (red(filled, stemRight, row) <= 128) ++stemRight;
  // The pen reaches 15 pixels to either side of an edge, so below this width the ring around each
  // contour covers the whole stem by itself. The next check rests on that.
  ASSERT_LT(stemRight - stemLeft, 15) << "the stem is narrower than the pen";
  // Both rings cover these pixels, so an overlap that cancelled out would show up as white here.
  for (int x = stemLeft; x < stemRight; ++x) EXPECT_EQ(red(stroked, x, row), 0) << "stem pixel " << x;
  int strokeLeft = 0;
  while (red(stroked, strokeLeft, row) > 128) ++strokeLeft;
  // Half of the 30 pixel pen lies outside the outline: a stem starting at 50 gives a stroke
  // starting near 35.
  EXPECT_NEAR(strokeLeft, stemLeft - 15, 1);

  GdipDeletePen(pen);
  GdipDeleteBrush(brush);
  GdipDeletePath(path);
  GdipDeleteFontFamily(family);
}

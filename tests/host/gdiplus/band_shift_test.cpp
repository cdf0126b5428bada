// A band of a tall page, drawn with the world moved up by the band's top row, holds exactly the rows
// of the page drawn whole, also when the text is then moved by fractions of a pixel: the whole-row
// shift is kept apart from the rest of the translation, so it rounds nothing. Strings and filled
// text paths alike.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

constexpr int kWidth = 240;
constexpr int kBandTop = 6000;
constexpr int kBandRows = 160;

enum class Drawing { String, Path };

// Draws "Ag" through: the band's shift (bandTop rows up), the mark's whole-pixel place, a turn,
// and a move by (fractionX, fractionY).
void DrawText(Canvas& canvas, Drawing drawing, int bandTop, REAL fractionX, REAL fractionY) {
  GpGraphics* graphics = canvas.graphics();
  if (bandTop != 0) GdipTranslateWorldTransform(graphics, 0, static_cast<REAL>(-bandTop), MatrixOrderPrepend);
  GdipTranslateWorldTransform(graphics, 60, kBandTop + 70, MatrixOrderPrepend);
  GdipRotateWorldTransform(graphics, 30, MatrixOrderPrepend);
  GdipTranslateWorldTransform(graphics, fractionX, fractionY, MatrixOrderPrepend);
  GpFontFamily* family = nullptr;
  GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF102030, &brush);
  const RectF origin{0, 0, 0, 0};
  if (drawing == Drawing::String) {
    GpFont* font = nullptr;
    GdipCreateFont(family, 41, FontStyleRegular, UnitPixel, &font);
    EXPECT_EQ(GdipDrawString(graphics, u"Ag", -1, font, &origin, nullptr, brush), Ok);
    GdipDeleteFont(font);
  } else {
    GpPath* path = nullptr;
    GdipCreatePath(FillModeWinding, &path);
    GdipAddPathString(path, u"Ag", -1, family, FontStyleRegular, 41, &origin, nullptr);
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    EXPECT_EQ(GdipFillPath(graphics, brush, path), Ok);
    GdipDeletePath(path);
  }
  GdipDeleteBrush(brush);
  GdipDeleteFontFamily(family);
}

}  // namespace

TEST(BandShift, ABandOfATallPageHoldsTheRowsOfThePageDrawnWhole) {
  GdiplusScope gdiplus;
  const std::size_t rowBytes = std::size_t{3} * kWidth;
  int differing = 0;
  for (Drawing drawing : {Drawing::String, Drawing::Path}) {
    for (int step = 0; step < 100; ++step) {
      const REAL fractionX = 0.01379f * step + 0.003f, fractionY = 0.00917f * step + 0.011f;
      Canvas whole(kWidth, kBandTop + kBandRows);
      DrawText(whole, drawing, 0, fractionX, fractionY);
      Canvas part(kWidth, kBandRows);
      DrawText(part, drawing, kBandTop, fractionX, fractionY);
      const std::vector<std::uint8_t> wholeRows = whole.Pixels(), bandRows = part.Pixels();
      const std::vector<std::uint8_t> expected(wholeRows.begin() + static_cast<std::ptrdiff_t>(kBandTop * rowBytes),
                                               wholeRows.end());
      ASSERT_NE(std::count(bandRows.begin(), bandRows.end(), 255), static_cast<std::ptrdiff_t>(bandRows.size()));
      if (bandRows != expected) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

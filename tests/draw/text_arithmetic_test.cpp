// The arithmetic of the text watermark on worked examples: heights from size and resolution,
// brush colours, styles, halves of the text box, layout angles and the shift of the text's origin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "draw/DrawTextWatermark.h"

using namespace text_watermark;

TEST(TextArithmetic, RequestedHeightIsMinusTheSizeInPixelsRoundedHalfAwayFromZero) {
  struct Case {
    int size, resolution;
    LONG height;
  } cases[] = {
      {12, 300, -50}, {10, 96, -13},  // 13.33 to the nearest
      {9, 100, -13},                  // 12.5: the half away from zero
      {36, 600, -300}, {12, 72, -12}, {0, 300, 0},
      {-9, 100, 13},                   // a negative size: -12.5 away from zero is -13
      {std::numeric_limits<int>::max(), 600, 1},  // the quotient does not fit: MulDiv gives -1
  };
  for (const Case& c : cases) EXPECT_EQ(RequestedHeight(c.size, c.resolution), c.height) << c.size << " at " << c.resolution;
}

TEST(TextArithmetic, RequestedLogicalFontFields) {
  const LOGFONTW bold = RequestedLogicalFont(12, 300, 45, 1, u"DejaVu Sans");
  EXPECT_EQ(bold.lfHeight, -50);
  EXPECT_EQ(bold.lfWidth, 0);
  EXPECT_EQ(bold.lfEscapement, 450);
  EXPECT_EQ(bold.lfOrientation, 450);
  EXPECT_EQ(bold.lfWeight, FW_BOLD);
  EXPECT_EQ(bold.lfItalic, 0);
  EXPECT_EQ(bold.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(bold.lfPitchAndFamily, 0x20);
  EXPECT_EQ(std::u16string(bold.lfFaceName), u"DejaVu Sans");

  const LOGFONTW styles[] = {RequestedLogicalFont(10, 96, -30, 0, u""), RequestedLogicalFont(10, 96, 0, 2, u"x"),
                             RequestedLogicalFont(10, 96, 0, 3, u"x")};
  EXPECT_EQ(styles[0].lfWeight, FW_NORMAL);
  EXPECT_EQ(styles[0].lfItalic, 0);
  EXPECT_EQ(styles[0].lfEscapement, -300);
  EXPECT_EQ(styles[1].lfWeight, FW_NORMAL);
  EXPECT_EQ(styles[1].lfItalic, 1);
  EXPECT_EQ(styles[2].lfWeight, FW_BOLD);
  EXPECT_EQ(styles[2].lfItalic, 1);
}

TEST(TextArithmetic, AFaceOfFortyUnitsFillsTheFieldWithItsFirstThirtyTwo) {
  const std::u16string forty(40, u'F');
  // The field sits inside a larger block so that reading past it would show.
  struct {
    LOGFONTW font;
    WCHAR after[8];
  } block{RequestedLogicalFont(10, 96, 0, 0, forty), {u'!', u'!', u'!', u'!', u'!', u'!', u'!', 0}};
  for (int i = 0; i < LF_FACESIZE; ++i) EXPECT_EQ(block.font.lfFaceName[i], u'F');
  EXPECT_EQ(block.after[0], u'!');
  // A shorter face is padded with zeros to the end of the field.
  const LOGFONTW shortFace = RequestedLogicalFont(10, 96, 0, 0, u"Ab");
  for (int i = 2; i < LF_FACESIZE; ++i) EXPECT_EQ(shortFace.lfFaceName[i], 0);
}

TEST(TextArithmetic, EffectiveStyleKeepsZeroToThreeOnly) {
  const int styles[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 0}, {-1, 0}, {1000, 0}};
  for (const auto& style : styles) EXPECT_EQ(EffectiveStyle(style[0]), style[1]) << style[0];
}

TEST(TextArithmetic, BrushColourTakesTheLowEightBitsOfTheTruncatedAlpha) {
  struct Case {
    int colour;
    double alpha;
    ARGB argb;
  } cases[] = {
      {0xFF8000, 0.5, 0x7FFF8000},  // 127.5 truncated
      {0xFF8000, 1.0, 0xFFFF8000},
      {0xFF8000, 0.0, 0x00FF8000},
      {0xFF8000, 1.5, 0x7EFF8000},                        // 382 & 0xFF = 126
      {static_cast<int>(0xAB123456), 1.0, 0xFF123456},    // bits 24 to 31 of the colour are ignored
      {0x123456, -0.5, 0x81123456},                       // -127 wraps to 129
      {0x123456, std::nan(""), 0x00123456},
  };
  for (const Case& c : cases) EXPECT_EQ(BrushColour(c.colour, c.alpha), c.argb) << std::hex << c.colour << " " << c.alpha;
}

TEST(TextArithmetic, HalvesTruncate) {
  EXPECT_EQ(HalvesOf(RectF{0, 0, 201.7f, 41.3f}).width, 100);
  EXPECT_EQ(HalvesOf(RectF{0, 0, 201.7f, 41.3f}).height, 20);
  EXPECT_EQ(HalvesOf(RectF{0, 0, 0, 0}).width, 0);
}

TEST(TextArithmetic, LayoutAngleAddsTheVerticalTurnAndReducesOnce) {
  struct Case {
    int angle;
    bool vertical;
    int layout;
  } cases[] = {{0, false, 0},   {45, false, 45},  {-45, false, -45}, {405, false, 45},
               {720, false, 360}, {0, true, 270}, {90, true, 0},     {300, true, 210}};
  for (const Case& c : cases) EXPECT_EQ(LayoutAngle(c.angle, c.vertical), c.layout) << c.angle << " " << c.vertical;
}

TEST(TextArithmetic, ShiftOnTheWorkedExamples) {
  struct Case {
    float width, height;
    Halves halves;
    int angle;
    int tx, ty;
  } cases[] = {
      {1000, 800, {100, 20}, 45, 443, 315}, {1000, 800, {100, 20}, 0, 400, 380},
      {1000, 800, {100, 20}, 90, 520, 300}, {1000, 800, {100, 20}, -45, 415, 456},
      {1000, 800, {20, 100}, 270, 400, 420},  // the vertical box of 40 x 200 at angle 0
      {1000, 800, {20, 100}, 210, 467, 496},  // vertical, angle 300
      {100, 100, {200, 20}, 0, -150, 30},     // a box wider than the page
      {100, 100, {200, 20}, 30, -113, -67},   // truncation toward zero of negative values
      {1000, 800, {100, 20}, 360, 400, 380},  // 720 reduced once draws like 0
  };
  for (const Case& c : cases) {
    const Shift shift = ShiftFor(c.width, c.height, c.halves, c.angle);
    EXPECT_EQ(shift.x, c.tx) << "angle " << c.angle;
    EXPECT_EQ(shift.y, c.ty) << "angle " << c.angle;
  }
}

TEST(TextArithmetic, TheBoxCentreLandsOnThePageCentre) {
  // (hw, hh) turned by the angle and shifted lands within the truncations of the page centre.
  for (int angle : {0, 45, 90, -45, 300, 210, 270}) {
    const Halves halves{100, 20};
    const Shift shift = ShiftFor(1000, 800, halves, angle);
    const double theta = angle * 3.141592653589793 / 180.0;
    const double x = halves.width * std::cos(theta) - halves.height * std::sin(theta) + shift.x;
    const double y = halves.width * std::sin(theta) + halves.height * std::cos(theta) + shift.y;
    EXPECT_NEAR(x, 500, 1.0) << angle;
    EXPECT_NEAR(y, 400, 1.0) << angle;
  }
}

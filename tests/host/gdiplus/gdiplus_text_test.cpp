// The GDI+ text calls: families and fonts by name and unit, logical fonts back from fonts, and the
// measured box against what drawing fills, in lines and columns, with shaping and fallback faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

struct Drawn {
  RectF box{};
  Ink ink;
  std::vector<std::uint8_t> pixels;
};

// Measures and draws text at (x, y) on a white canvas.
Drawn MeasureAndDraw(const std::string& text, GpFont* font, INT flags, int width, int height, REAL x = 0,
                     REAL y = 0, ARGB colour = 0xFF000000) {
  Drawn drawn;
  Canvas canvas(width, height);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(flags, LANG_NEUTRAL, &format);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(colour, &brush);
  const std::u16string wide = Utf16(text);
  const RectF origin{x, y, 0, 0};
  INT fitted = 0, lines = 0;
  EXPECT_EQ(GdipMeasureString(canvas.graphics(), wide.c_str(), -1, font, &origin, format, &drawn.box, &fitted, &lines),
            Ok);
  EXPECT_EQ(fitted, static_cast<INT>(wide.size()));
  EXPECT_EQ(GdipDrawString(canvas.graphics(), wide.c_str(), -1, font, &origin, format, brush), Ok);
  drawn.pixels = canvas.Pixels();
  drawn.ink = InkOf(drawn.pixels, width, height);
  GdipDeleteBrush(brush);
  GdipDeleteStringFormat(format);
  return drawn;
}

}  // namespace

TEST(GdiplusText, FamiliesByNameExistOnlyForInstalledFaces) {
  GdiplusScope gdiplus;
  GpFontFamily* family = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"No Such Face 42", nullptr, &family), FontFamilyNotFound);
  EXPECT_EQ(family, nullptr);
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"dejavu SANS", nullptr, &family), Ok);  // case does not matter
  EXPECT_EQ(GdipDeleteFontFamily(family), Ok);
  GpFontFamily* generic = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&generic), Ok);
  GpFont* font = nullptr;
  EXPECT_EQ(GdipCreateFont(generic, 12, FontStyleBoldItalic, UnitPoint, &font), Ok);
  EXPECT_EQ(GdipDeleteFont(font), Ok);
  EXPECT_EQ(GdipDeleteFont(font), InvalidParameter);  // a deleted font is not a font
  EXPECT_EQ(GdipCreateFont(generic, 0, FontStyleRegular, UnitPoint, &font), InvalidParameter);
}

TEST(GdiplusText, TextObjectsNeedAStartedGdiplus) {
  GpStringFormat* format = nullptr;
  EXPECT_EQ(GdipCreateStringFormat(0, LANG_NEUTRAL, &format), GdiplusNotInitialized);
  GpSolidFill* brush = nullptr;
  EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), GdiplusNotInitialized);
  EXPECT_EQ(brush, nullptr);
}

TEST(GdiplusText, LogicalFontHeightFollowsTheUnitAndTheContextsResolution) {
  GdiplusScope gdiplus;
  Canvas canvas(4, 4);  // new bitmaps have 96 dpi
  struct Case {
    REAL em;
    Unit unit;
    LONG height;
  } cases[] = {{12, UnitPoint, -16}, {10, UnitPoint, -13}, {40, UnitPixel, -40}, {40, UnitWorld, -40}, {1, UnitInch, -96}};
  for (const Case& c : cases) {
    GpFont* font = MakeFont("DejaVu Sans", c.em, FontStyleBold, c.unit);
    LOGFONTW logical;
    std::memset(&logical, 0x7F, sizeof logical);
    ASSERT_EQ(GdipGetLogFontW(font, canvas.graphics(), &logical), Ok);
    EXPECT_EQ(logical.lfHeight, c.height) << c.em << " unit " << c.unit;
    EXPECT_EQ(logical.lfWeight, FW_BOLD);
    EXPECT_EQ(logical.lfItalic, 0);
    EXPECT_EQ(std::u16string(logical.lfFaceName), u"DejaVu Sans");
    GdipDeleteFont(font);
  }
}

TEST(GdiplusText, FontsFromLogicalFontsTakeTheirHeightInPixels) {
  GdiplusScope gdiplus;
  Canvas canvas(4, 4);
  LOGFONTA ansi{};
  std::strcpy(ansi.lfFaceName, "FreeSans");
  ansi.lfWeight = FW_NORMAL;
  ansi.lfItalic = 1;
  for (LONG height : {-13, -50, -300}) {
    ansi.lfHeight = height;
    GpFont* font = nullptr;
    ASSERT_EQ(GdipCreateFontFromLogfontA(nullptr, &ansi, &font), Ok);
    LOGFONTW back{};
    GdipGetLogFontW(font, canvas.graphics(), &back);
    EXPECT_EQ(back.lfHeight, height);
    EXPECT_EQ(back.lfItalic, 1);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"FreeSans");
    GdipDeleteFont(font);
  }
  // A positive height is the cell (ascent + descent): DejaVu Sans's cell is 2384 units of 2048 to the
  // em, so a cell of 50 pixels has an em of 42.95.
  std::strcpy(ansi.lfFaceName, "DejaVu Sans");
  ansi.lfHeight = 50;
  GpFont* cell = nullptr;
  ASSERT_EQ(GdipCreateFontFromLogfontA(nullptr, &ansi, &cell), Ok);
  LOGFONTW back{};
  GdipGetLogFontW(cell, canvas.graphics(), &back);
  EXPECT_EQ(back.lfHeight, -43);
  GdipDeleteFont(cell);
  // A face that is not installed still gives a font (another face stands in).
  std::strcpy(ansi.lfFaceName, "No Such Face 42");
  GpFont* standIn = nullptr;
  EXPECT_EQ(GdipCreateFontFromLogfontA(nullptr, &ansi, &standIn), Ok);
  GdipDeleteFont(standIn);
}

TEST(GdiplusText, TheMeasuredBoxHoldsTheDrawnInk) {
  GdiplusScope gdiplus;
  const char* texts[] = {"Watermark Ägypten (jq)", "Mix 中文 عربي हिन्दी 😀", "First line\nsecond, longer line\n3"};
  for (const char* text : texts) {
    GpFont* font = MakeFont("DejaVu Sans", 40);
    const Drawn drawn = MeasureAndDraw(text, font, 0, 1000, 300, 30, 20);
    EXPECT_EQ(drawn.box.X, 30);
    EXPECT_EQ(drawn.box.Y, 20);
    ASSERT_FALSE(drawn.ink.empty()) << text;
    EXPECT_GE(drawn.ink.left, 30 - 1) << text;
    EXPECT_LE(drawn.ink.right, 30 + drawn.box.Width + 1) << text;
    EXPECT_GE(drawn.ink.top, 20 - 4) << text;  // colour emoji may rise a little above the line
    EXPECT_LE(drawn.ink.bottom, 20 + drawn.box.Height + 1) << text;
    // And the box is no larger than the ink needs: the ink reaches near its ends.
    EXPECT_LT(drawn.box.Width - (drawn.ink.right - 30), 0.25 * 40) << text;
    GdipDeleteFont(font);
  }
}

TEST(GdiplusText, LinesStackAndVerticalTextTurnsTheBox) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("WenQuanYi Micro Hei", 30);
  const Drawn one = MeasureAndDraw("水印文字", font, 0, 400, 400);
  const Drawn two = MeasureAndDraw("水印文字\n水印", font, 0, 400, 400);
  EXPECT_FLOAT_EQ(two.box.Height, 2 * one.box.Height);
  EXPECT_FLOAT_EQ(two.box.Width, one.box.Width);
  const Drawn column = MeasureAndDraw("水印文字", font, StringFormatFlagsDirectionVertical, 400, 400);
  EXPECT_FLOAT_EQ(column.box.Width, one.box.Height);
  EXPECT_NEAR(column.box.Height, one.box.Width, 0.5);  // ideographs advance one em either way
  EXPECT_GT(column.ink.inkHeight(), 3 * column.ink.inkWidth());
  // Upright: the same glyphs, the same ink.
  EXPECT_NEAR(static_cast<double>(column.ink.total) / one.ink.total, 1.0, 0.02);
  // Two columns: the first on the right.
  const Drawn columns = MeasureAndDraw("水印文字\n水", font, StringFormatFlagsDirectionVertical, 400, 400);
  EXPECT_FLOAT_EQ(columns.box.Width, 2 * one.box.Height);
  const Ink& ink = columns.ink;
  long long rightBottom = 0, leftBottom = 0;  // below the second column's one ideograph
  for (int y = static_cast<int>(columns.box.Height / 2); y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x)
      (x < one.box.Height ? leftBottom : rightBottom) += ink.darkness[static_cast<std::size_t>(y) * ink.width + x];
  EXPECT_GT(rightBottom, 0);
  EXPECT_EQ(leftBottom, 0);
  GdipDeleteFont(font);
}

TEST(GdiplusText, ShapingKernsJoinsAndFormsConjuncts) {
  GdiplusScope gdiplus;
  GpFont* latin = MakeFont("DejaVu Sans", 40);
  // Kerning: AV is narrower than A and V apart.
  const double pair = MeasureAndDraw("AV", latin, 0, 300, 100).box.Width;
  const double apart = MeasureAndDraw("A", latin, 0, 300, 100).box.Width + MeasureAndDraw("V", latin, 0, 300, 100).box.Width;
  EXPECT_LT(pair, apart - 1);
  // Arabic joins: the word is narrower than its letters alone (isolated forms are wider).
  const double word = MeasureAndDraw("سلام", latin, 0, 400, 100).box.Width;
  const double letters = MeasureAndDraw("س ل ا م", latin, 0, 400, 100).box.Width -
                         3 * MeasureAndDraw(" ", latin, 0, 400, 100).box.Width;
  EXPECT_LT(word, letters - 2);
  GdipDeleteFont(latin);
  // Devanagari: क्ष is one conjunct, narrower than क and ष side by side with the virama.
  GpFont* devanagari = MakeFont("Lohit Devanagari", 40);
  const double conjunct = MeasureAndDraw("क्ष", devanagari, 0, 300, 100).box.Width;
  const double separate = MeasureAndDraw("क्", devanagari, 0, 300, 100).box.Width + MeasureAndDraw("ष", devanagari, 0, 300, 100).box.Width;
  EXPECT_LT(conjunct, separate - 2);
  GdipDeleteFont(devanagari);
}

TEST(GdiplusText, RightToLeftRunsReadFromTheRight) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 40);
  // "سلام" then "ab": in a left-to-right line the Arabic word comes first, on the left; its first
  // letter (seen) is at the word's right end. Compare against drawing the word alone.
  const Drawn alone = MeasureAndDraw("سلام", font, 0, 600, 100);
  const Drawn mixed = MeasureAndDraw("سلام ab", font, 0, 600, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < alone.ink.right - 2; ++x)
      ASSERT_EQ(alone.ink.darkness[y * 600 + x], mixed.ink.darkness[y * 600 + x]) << x << "," << y;
  GdipDeleteFont(font);
}

TEST(GdiplusText, MissingCharactersComeFromAFallbackFaceAndEmojiInColour) {
  GdiplusScope gdiplus;
  GpFont* latin = MakeFont("FreeSans", 40);
  // FreeSans has neither Chinese nor emoji: both are drawn, not left as empty boxes.
  const Drawn chinese = MeasureAndDraw("中", latin, 0, 100, 100);
  GpFont* cjk = MakeFont("WenQuanYi Micro Hei", 40);
  const Drawn direct = MeasureAndDraw("中", cjk, 0, 100, 100);
  EXPECT_GT(chinese.ink.total, direct.ink.total / 2);
  EXPECT_FLOAT_EQ(chinese.box.Width, direct.box.Width);
  // Emoji are drawn in their own colours whatever the brush (a blue brush here).
  const Drawn emoji = MeasureAndDraw("😀", latin, 0, 100, 100, 0, 0, 0xFF0000FF);
  int warm = 0;
  for (std::size_t i = 0; i + 2 < emoji.pixels.size(); i += 3)
    if (emoji.pixels[i + 2] > 180 && emoji.pixels[i + 1] > 120 && emoji.pixels[i] < 90) ++warm;  // yellow
  EXPECT_GT(warm, 200);
  GdipDeleteFont(latin);
  GdipDeleteFont(cjk);
}

TEST(GdiplusText, TurnedTextIsAntiAliasedNotResampled) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 60);
  Canvas canvas(400, 400);
  GdipTranslateWorldTransform(canvas.graphics(), 200, 200, MatrixOrderPrepend);
  GdipRotateWorldTransform(canvas.graphics(), 30, MatrixOrderPrepend);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF000000, &brush);
  const RectF origin{0, 0, 0, 0};
  GdipDrawString(canvas.graphics(), u"Ill", -1, font, &origin, nullptr, brush);
  const Ink ink = InkOf(canvas.Pixels(), 400, 400);
  // Stems of an outline drawn turned are solid inside and graded at their edges.
  int solid = 0, graded = 0;
  for (int d : ink.darkness) solid += d == 255, graded += d > 0 && d < 255;
  EXPECT_GT(solid, 500);
  EXPECT_GT(graded, 100);
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
}

TEST(GdiplusText, DrawingStaysInsideTheBitmapAndReleasesItsObjects) {
  GdiplusScope gdiplus;
  const std::size_t live = qel::gdiplus::LiveObjectCount();
  {
    GpFont* font = MakeFont("DejaVu Sans", 300);
    // Text hanging over every edge: clipped, and nothing outside the rows is touched (ASan).
    for (REAL x : {-150.f, 50.f}) MeasureAndDraw("WWW\nWWW", font, 0, 120, 90, x, -200);
    GdipDeleteFont(font);
  }
  EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live);
}

TEST(GdiplusText, TextObjectsLeftAliveAreReclaimedByTheLastShutdown) {
  const std::size_t live = qel::gdiplus::LiveObjectCount();
  const std::size_t left = qel::gdiplus::ObjectsLeftAtShutdownCount();
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  GpStringFormat* format = nullptr;
  GpSolidFill* brush = nullptr;
  {
    GdiplusScope gdiplus;
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
    ASSERT_EQ(GdipCreateFont(family, 12, FontStyleRegular, UnitPixel, &font), Ok);
    ASSERT_EQ(GdipCreateStringFormat(0, LANG_NEUTRAL, &format), Ok);
    ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
    EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live + 4);
  }
  EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live);
  EXPECT_EQ(qel::gdiplus::ObjectsLeftAtShutdownCount(), left + 4);
  // The pointers are no longer objects, even in a new start-up.
  GdiplusScope again;
  INT flags = 0;
  EXPECT_EQ(GdipGetStringFormatFlags(format, &flags), InvalidParameter);
  EXPECT_EQ(GdipDeleteFont(font), InvalidParameter);
  EXPECT_EQ(GdipDeleteFontFamily(family), InvalidParameter);
  EXPECT_EQ(GdipDeleteBrush(brush), InvalidParameter);
  EXPECT_EQ(GdipDeleteStringFormat(format), InvalidParameter);
}

TEST(GdiplusText, OddTextsAreLaidOutWithoutHarm) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 20);
  Canvas canvas(200, 100);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF000000, &brush);
  const std::u16string texts[] = {
      u"\u0301abc",                        // a mark with nothing to sit on
      u"\u200D\u200D",                     // joiners alone
      std::u16string(1, u'\xD800') + u"x",  // lone surrogates
      std::u16string(1, u'\xDC00'),
      u"\n\n",                             // empty lines
      u"\t\r\x01\x7F",                     // controls
      u"\u202Eabc\u202C \uFEFF",           // bidi controls and a byte-order mark
      u"\U0001F469\u200D\U0001F4BB \U0001F1E9\U0001F1EA",  // an emoji sequence and a flag
      std::u16string(20000, u'W'),         // far wider than the bitmap
  };
  for (const std::u16string& text : texts) {
    const RectF origin{0, 0, 0, 0};
    RectF box{};
    INT lines = 0;
    ASSERT_EQ(GdipMeasureString(canvas.graphics(), text.c_str(), static_cast<INT>(text.size()), font, &origin, nullptr,
                                &box, nullptr, &lines),
              Ok);
    EXPECT_TRUE(std::isfinite(box.Width) && box.Width >= 0);
    EXPECT_GT(box.Height, 0);
    EXPECT_EQ(lines, 1 + static_cast<INT>(std::count(text.begin(), text.end(), u'\n')));
    EXPECT_EQ(GdipDrawString(canvas.graphics(), text.c_str(), static_cast<INT>(text.size()), font, &origin, nullptr, brush),
              Ok);
  }
  // Counted text may hold zeros; -1 stops at the first.
  const WCHAR withZero[] = {u'a', 0, u'b', 0};
  const RectF origin{0, 0, 0, 0};
  RectF counted{}, terminated{};
  GdipMeasureString(canvas.graphics(), withZero, 3, font, &origin, nullptr, &counted, nullptr, nullptr);
  GdipMeasureString(canvas.graphics(), withZero, -1, font, &origin, nullptr, &terminated, nullptr, nullptr);
  EXPECT_GT(counted.Width, terminated.Width);
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
}

TEST(GdiplusText, OnATransparentBitmapTheTextLeavesItsCoverageAsAlpha) {
  GdiplusScope gdiplus;
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(120, 60, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &graphics), Ok);
  GpFont* font = MakeFont("DejaVu Sans", 40);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF3060C0, &brush);
  const RectF origin{5, 5, 0, 0};
  ASSERT_EQ(GdipDrawString(graphics, u"Hi", -1, font, &origin, nullptr, brush), Ok);
  Rect all{0, 0, 120, 60};
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &all, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  int opaque = 0, partial = 0, wrongColour = 0;
  for (int y = 0; y < 60; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* p = row + 4 * x;
      if (p[3] == 0) continue;
      (p[3] == 255 ? opaque : partial) += 1;
      // Straight alpha: every drawn pixel keeps the brush's own colour.
      if (p[0] != 0xC0 || p[1] != 0x60 || p[2] != 0x30) ++wrongColour;
    }
  }
  GdipBitmapUnlockBits(bitmap, &data);
  EXPECT_GT(opaque, 100);
  EXPECT_GT(partial, 20);
  EXPECT_EQ(wrongColour, 0);
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
  GdipDeleteGraphics(graphics);
  GdipDisposeImage(bitmap);
}

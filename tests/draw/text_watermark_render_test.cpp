// The text watermark drawn through the band renderer: where its pixels land at each angle, styles,
// sizes by resolution, vertical faces, the fallback face and its size, and banding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "draw/DrawTextWatermark.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

constexpr int kWidth = 800, kHeight = 600;

// The measured box of a text as DrawTextWatermark gets it: a font from the logical font of the size
// at the resolution, measured on a 96 dpi context.
RectF MeasuredBox(const std::string& face, const std::string& text, int size, int resolution) {
  GdiplusScope gdiplus;
  Canvas canvas(8, 8);
  const LOGFONTW wide = text_watermark::RequestedLogicalFont(size, resolution, 0, 0, Utf16(face));
  LOGFONTA ansi{};
  ansi.lfHeight = wide.lfHeight;
  ansi.lfWeight = wide.lfWeight;
  std::strncpy(ansi.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  GpFont* font = nullptr;
  EXPECT_EQ(GdipCreateFontFromLogfontA(nullptr, &ansi, &font), Ok);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(0, LANG_NEUTRAL, &format);
  const std::u16string wideText = Utf16(text);
  const RectF layout{0, 0, 0, 0};
  RectF box{0, 0, 0, 0};
  EXPECT_EQ(GdipMeasureString(canvas.graphics(), wideText.c_str(), -1, font, &layout, format, &box, nullptr, nullptr),
            Ok);
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  return box;
}

Ink RenderInk(const WatermarkSettings& settings, int resolution = 96, int width = kWidth, int height = kHeight) {
  const std::vector<std::uint8_t> pixels = RenderText(settings, width, height, resolution);
  EXPECT_FALSE(pixels.empty());
  return pixels.empty() ? Ink{} : InkOf(pixels, width, height);
}

}  // namespace

TEST(TextWatermarkRender, InkSitsWhereTheShiftAndTurnPutIt) {
  const std::string face = "DejaVu Sans", text = "Watermark 2026";
  const RectF box = MeasuredBox(face, text, 40, 96);
  const text_watermark::Halves halves = text_watermark::HalvesOf(box);
  // The ink's centroid in the text's own frame, from the upright render.
  const Ink upright = RenderInk(TextSettings(face, text, 40, 0));
  ASSERT_FALSE(upright.empty());
  const text_watermark::Shift straight = text_watermark::ShiftFor(kWidth, kHeight, halves, 0);
  const double ownX = upright.centreX - straight.x, ownY = upright.centreY - straight.y;
  // Upright, the ink lies inside the measured box placed by the shift.
  EXPECT_GE(upright.left, straight.x);
  EXPECT_LE(upright.right, straight.x + box.Width);
  EXPECT_GE(upright.top, straight.y);
  EXPECT_LE(upright.bottom, straight.y + box.Height);

  for (int angle : {45, 90, -45, 300}) {
    const Ink turned = RenderInk(TextSettings(face, text, 40, angle));
    const text_watermark::Shift shift = text_watermark::ShiftFor(kWidth, kHeight, halves, angle);
    const double theta = angle * 3.141592653589793 / 180.0;
    const double expectedX = ownX * std::cos(theta) - ownY * std::sin(theta) + shift.x;
    const double expectedY = ownX * std::sin(theta) + ownY * std::cos(theta) + shift.y;
    EXPECT_NEAR(turned.centreX, expectedX, 1.5) << "angle " << angle;
    EXPECT_NEAR(turned.centreY, expectedY, 1.5) << "angle " << angle;
    // The same glyphs, turned and not resampled: about the same amount of ink.
    EXPECT_NEAR(static_cast<double>(turned.total) / upright.total, 1.0, 0.03) << "angle " << angle;
  }
}

TEST(TextWatermarkRender, StylesDiffer) {
  Ink inks[4];
  double slant[4];
  for (int style = 0; style < 4; ++style) {
    WatermarkSettings settings = TextSettings("DejaVu Sans", "IIIII HHHHH", 48);
    settings.style = style;
    inks[style] = RenderInk(settings);
    // How far right the top quarter of the ink sits of the bottom quarter: the slant of italics.
    const Ink& ink = inks[style];
    const int quarter = ink.inkHeight() / 4;
    double topX = 0, topWeight = 0, bottomX = 0, bottomWeight = 0;
    for (int y = ink.top; y <= ink.bottom; ++y)
      for (int x = ink.left; x <= ink.right; ++x) {
        const int d = ink.darkness[static_cast<std::size_t>(y) * ink.width + x];
        if (y < ink.top + quarter) topX += d * x, topWeight += d;
        if (y > ink.bottom - quarter) bottomX += d * x, bottomWeight += d;
      }
    slant[style] = topX / topWeight - bottomX / bottomWeight;
  }
  EXPECT_GT(inks[1].total, inks[0].total * 1.2);  // bold is heavier
  EXPECT_GT(inks[3].total, inks[2].total * 1.2);
  EXPECT_NEAR(slant[0], 0, 1.0);  // regular and bold stand upright
  EXPECT_NEAR(slant[1], 0, 1.0);
  EXPECT_GT(slant[2], 4.0);  // italics lean right
  EXPECT_GT(slant[3], 4.0);
  // Styles outside 0 to 3 draw regular.
  WatermarkSettings odd = TextSettings("DejaVu Sans", "IIIII HHHHH", 48);
  odd.style = 5;
  EXPECT_EQ(RenderInk(odd).total, inks[0].total);
}

TEST(TextWatermarkRender, SizeScalesWithThePageResolution) {
  // Summed coverage is the glyphs' area, which grows with the square of the em: its square root
  // scales with the resolution, free of the rounding of edges.
  const WatermarkSettings settings = TextSettings("DejaVu Sans", "Hxg", 24);
  const double side72 = std::sqrt(static_cast<double>(RenderInk(settings, 72, 1400, 500).total));
  const double side300 = std::sqrt(static_cast<double>(RenderInk(settings, 300, 1400, 500).total));
  const double side600 = std::sqrt(static_cast<double>(RenderInk(settings, 600, 1400, 500).total));
  ASSERT_GT(side72, 0);
  EXPECT_NEAR(side300 / side72, 300.0 / 72, 0.04);
  EXPECT_NEAR(side600 / side300, 2.0, 0.02);
}

TEST(TextWatermarkRender, AtFacesDrawVerticalText) {
  // Angle 90 on an "@" face gives layout angle 0: a column that runs down the page.
  const Ink column = RenderInk(TextSettings("@DejaVu Sans", "ABCDEFGH", 30, 90));
  EXPECT_GT(column.inkHeight(), 3 * column.inkWidth());
  const Ink ideographs = RenderInk(TextSettings("@WenQuanYi Micro Hei", "水印文字", 30, 90));
  EXPECT_GT(ideographs.inkHeight(), 3 * ideographs.inkWidth());
  // "@" alone: vertical text in the default sans-serif face.
  const Ink bare = RenderInk(TextSettings("@", "ABCDEFGH", 30, 90));
  EXPECT_GT(bare.inkHeight(), 3 * bare.inkWidth());
  // The same face without "@" runs across.
  const Ink row = RenderInk(TextSettings("DejaVu Sans", "ABCDEFGH", 30, 90 - 90));
  EXPECT_GT(row.inkWidth(), 3 * row.inkHeight());
  // At angle 0 the column is turned by 270 degrees: sideways Latin comes out upright, across the page.
  const Ink turned = RenderInk(TextSettings("@DejaVu Sans", "ABCDEFGH", 30, 0));
  EXPECT_GT(turned.inkWidth(), 3 * turned.inkHeight());
  EXPECT_NEAR(turned.inkWidth(), row.inkWidth(), 3);
}

TEST(TextWatermarkRender, ChineseInALatinFaceIsDrawnInTheMappedFaceAtTheAskedSize) {
  // FreeSans has no Chinese: the font-linking service maps WenQuanYi Micro Hei, which must come out
  // exactly as if that face had been asked for, at every resolution.
  for (int resolution : {96, 300}) {
    const auto fallback = RenderText(TextSettings("FreeSans", "水印 Copy", 12, 0), kWidth, kHeight, resolution);
    const auto direct =
        RenderText(TextSettings("WenQuanYi Micro Hei", "水印 Copy", 12, 0), kWidth, kHeight, resolution);
    ASSERT_FALSE(fallback.empty());
    EXPECT_GT(InkOf(fallback, kWidth, kHeight).total, 0);
    EXPECT_TRUE(fallback == direct) << "at " << resolution << " dpi";
  }
}

TEST(TextWatermarkRender, LongTextsAreCheckedWhole) {
  // 290 units whose last one FreeSans lacks: the whole text is drawn in the mapped face.
  const std::string text = std::string(289, 'i') + "水";
  const auto fallback = RenderText(TextSettings("FreeSans", text, 10, 0), 1400, 200, 96);
  const auto direct = RenderText(TextSettings("WenQuanYi Micro Hei", text, 10, 0), 1400, 200, 96);
  EXPECT_TRUE(fallback == direct);
}

TEST(TextWatermarkRender, TheTextsScratchMemoryIsOnTheBudgetAndRunningOutFailsTheRender) {
  const WatermarkSettings settings = TextSettings("DejaVu Sans", std::string(6000, 'W'), 8);
  constexpr int kPageBytes = 300 * 3 * 100;

  // With room: the laid-out glyphs alone (a face, a glyph id and a position each, 48 bytes at the
  // least) take more of the budget than the page's band.
  const RenderOutcome roomy = RenderTextOutcome(settings, 300, 100, 96);
  ASSERT_TRUE(roomy.rendered) << roomy.errors;
  EXPECT_GT(roomy.peakAbove, std::size_t{kPageBytes} + 6000 * 48);
  EXPECT_EQ(roomy.memoryLeft, 0);

  // Room for the page in one band and its trial block, not for the text: the render fails, once
  // reported, with everything given back, rather than pass a page without its text.
  const RenderOutcome tight = RenderTextOutcome(settings, 300, 100, 96, 2 * kPageBytes + 20000);
  EXPECT_FALSE(tight.rendered);
  EXPECT_EQ(tight.errors.rfind("Error:##err_no_memory##\n", 0), 0u) << tight.errors;
  EXPECT_EQ(tight.errors.find("Error:", 1), std::string::npos) << tight.errors;
  EXPECT_EQ(tight.objectsLeft, 0);
  EXPECT_EQ(tight.memoryLeft, 0);
}

TEST(TextWatermarkRender, InvisibleTextChangesNothing) {
  WatermarkSettings settings = TextSettings("DejaVu Sans", "Invisible", 40);
  settings.alpha = 0.0;
  EXPECT_EQ(RenderInk(settings).total, 0);
  settings.alpha = 0.5;  // half: the ink is lighter than opaque ink, and present
  const long long half = RenderInk(settings).total;
  settings.alpha = 1.0;
  const long long full = RenderInk(settings).total;
  EXPECT_NEAR(static_cast<double>(half) / full, 127.0 / 255, 0.02);
}

TEST(TextWatermarkRender, BandsTogetherEqualOneBand) {
  const WatermarkSettings cases[] = {
      TextSettings("DejaVu Sans", "Straddles bands", 60, 0),
      TextSettings("DejaVu Sans", "Straddles bands", 60, 33),
      TextSettings("FreeSans", "Mix 中文 عربي 😀", 50, -45),
      TextSettings("@WenQuanYi Micro Hei", "縦書き ABC", 50, 300),
  };
  for (const WatermarkSettings& settings : cases) {
    const auto whole = DrawInBands(settings, 500, 400, 96, 400);
    ASSERT_GT(InkOf(whole, 500, 400).total, 0);
    for (int rows : {37, 64, 101}) EXPECT_TRUE(DrawInBands(settings, 500, 400, 96, rows) == whole) << rows << " rows";
    // Through the renderer, with memory for a fraction of the page only.
    const auto banded = RenderText(settings, 500, 400, 96, 500 * 3 * 400 / 5);
    EXPECT_TRUE(banded == whole);
  }
}

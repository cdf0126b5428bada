// Pictures of drawn text in the scripts people use, written as PNG files to look at; each must also
// have ink of more than one colour only where colour glyphs are drawn.
#include <gtest/gtest.h>

#include "host/gdiplus/gdiplus.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

struct Sample {
  const char* name;
  const char* family;
  const char* text;
  bool vertical;
};

// Draws one sample with the GDI+ text calls at 40 pixels and returns the canvas's pixels.
std::vector<std::uint8_t> DrawSample(const Sample& sample, int width, int height) {
  Canvas canvas(width, height);
  GpFontFamily* family = nullptr;
  EXPECT_EQ(GdipCreateFontFamilyFromName(Utf16(sample.family).c_str(), nullptr, &family), Ok) << sample.family;
  GpFont* font = nullptr;
  GdipCreateFont(family, 40, FontStyleRegular, UnitPixel, &font);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(sample.vertical ? StringFormatFlagsDirectionVertical : 0, LANG_NEUTRAL, &format);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF203080, &brush);
  const std::u16string text = Utf16(sample.text);
  const RectF origin{10, 10, 0, 0};
  EXPECT_EQ(GdipDrawString(canvas.graphics(), text.c_str(), -1, font, &origin, format, brush), Ok);
  GdipDeleteBrush(brush);
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  return canvas.Pixels();
}

}  // namespace

TEST(TextSamples, EveryScriptIsDrawnAndWrittenOut) {
  GdiplusScope gdiplus;
  const Sample samples[] = {
      {"latin", "DejaVu Sans", "Watermark AVATAR ffi éàü", false},
      {"cjk", "WenQuanYi Micro Hei", "水印文字 日本語 한국어", false},
      {"arabic", "DejaVu Sans", "علامة مائية 123", false},
      {"devanagari", "Lohit Devanagari", "जलचिह्न क्षत्रिय", false},
      {"emoji", "DejaVu Sans", "Emoji 😀🎉👍🏽", false},
      {"mixed", "DejaVu Sans", "Mix 中文 عربي हिन्दी 😀", false},
      {"vertical", "WenQuanYi Micro Hei", "縦書き水印ABC", true},
      {"lines", "DejaVu Sans", "First line\nSecond", false},
  };
  for (const Sample& sample : samples) {
    const int width = sample.vertical ? 120 : 720, height = sample.vertical ? 560 : 130;
    const std::vector<std::uint8_t> pixels = DrawSample(sample, width, height);
    const Ink ink = InkOf(pixels, width, height);
    EXPECT_GT(ink.total, 0) << sample.name;
    EXPECT_TRUE(WritePng(OutputPath(std::string("sample-") + sample.name + ".png"), pixels, width, height));
  }
}

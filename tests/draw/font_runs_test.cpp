// The runs of faces for texts that no one face covers: clusters that stay whole, the face each run
// gets in the order of the candidates, a face's character map past 16 bits, a run text drawn in
// bands, and the GDI+ stand-in's driver strings that runs of glyphs are drawn with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "draw/FontCharacterMap.h"
#include "draw/FontRuns.h"
#include "draw/GdiOwners.h"
#include "draw/TextClusters.h"
#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

LOGFONTW Requested(const char* face) {
  LOGFONTW logical{};
  logical.lfHeight = -40;
  logical.lfWeight = FW_NORMAL;
  logical.lfCharSet = DEFAULT_CHARSET;
  const std::u16string name = Utf16(face);
  std::copy(name.begin(), name.end(), logical.lfFaceName);
  return logical;
}

std::string Utf8(const WCHAR* face) {
  std::string name;
  for (int i = 0; i < LF_FACESIZE && face[i] != 0; ++i) name += static_cast<char>(face[i]);
  return name;
}

// Each cluster as its code units' text, for comparing.
std::vector<std::u16string> ClusterTexts(const std::u16string& text) {
  std::vector<std::u16string> texts;
  for (const text_clusters::Cluster& cluster : text_clusters::ClustersOf(text, 0, text.size()))
    texts.push_back(text.substr(cluster.start, cluster.length));
  return texts;
}

}  // namespace

TEST(TextClusters, PairsMarksJoinersAndShapedScriptsStayWhole) {
  struct Case {
    const char* text;
    std::vector<const char*> clusters;
  } cases[] = {
      {"a😀b", {"a", "😀", "b"}},
      {"e\xCC\x81x", {"e\xCC\x81", "x"}},                    // e with a combining acute
      {"हिन्दी ok", {"हिन्दी", " ", "o", "k"}},                 // conjuncts and vowel signs
      {"عربي 1", {"عربي", " ", "1"}},                         // joining letters
      {"👍🏽✌\xEF\xB8\x8F", {"👍🏽", "✌\xEF\xB8\x8F"}},            // a skin tone, a variation selector
      {"👩\xE2\x80\x8D💻", {"👩\xE2\x80\x8D💻"}},                // joined by a zero-width joiner
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> expected;
    for (const char* cluster : c.clusters) expected.push_back(Utf16(cluster));
    EXPECT_EQ(ClusterTexts(Utf16(c.text)), expected) << c.text;
  }
}

TEST(FontRuns, EachClusterGetsTheFirstFaceThatCoversIt) {
  GdiplusScope gdiplus;
  struct Case {
    const char* face;
    const char* text;
    std::vector<std::pair<const char*, const char*>> runs;  // text, face
  } cases[] = {
      // The requested face where it covers, the service's face for the CJK cluster.
      {"DejaVu Sans", "水印 ✓", {{"水印 ", "WenQuanYi Micro Hei"}, {"✓", "DejaVu Sans"}}},
      // No code page for Devanagari: the first installed family by name that covers it.
      {"DejaVu Sans", "ok हिन्दी", {{"ok ", "DejaVu Sans"}, {"हिन्दी", "FreeSans"}}},
      // Past 16 bits: by the character map; the requested face has the emoji.
      {"DejaVu Sans", "😀 ok", {{"😀", "DejaVu Sans"}, {" ok", "DejaVu Sans"}}},
      // A character that no face has keeps the requested face.
      {"DejaVu Sans", "a\xCD\xB8", {{"a\xCD\xB8", "DejaVu Sans"}}},
  };
  for (const Case& c : cases) {
    const std::u16string text = Utf16(c.text);
    std::vector<font_runs::FaceRun> runs;
    bool outOfMemory = false;
    ASSERT_TRUE(font_runs::FaceRunsFor(Requested(c.face), text, 0, text.size(), false, runs, &outOfMemory)) << c.text;
    ASSERT_EQ(runs.size(), c.runs.size()) << c.text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(text.substr(runs[i].start, runs[i].length), Utf16(c.runs[i].first)) << c.text << " run " << i;
      EXPECT_EQ(Utf8(runs[i].face), c.runs[i].second) << c.text << " run " << i;
      std::size_t units = 0;
      const bool wide = text_clusters::CodePointAt(text, runs[i].start, text.size(), units) > 0xFFFF;
      EXPECT_EQ(runs[i].byGlyphs, wide) << c.text << " run " << i;
    }
  }
}

TEST(FontRuns, WholeTextCoverageCountsPairsOnlyWhereStringsSetThem) {
  const std::u16string emoji = Utf16("😀 ok");
  bool outOfMemory = false;
  EXPECT_TRUE(font_runs::FaceCoversText(Requested("DejaVu Sans"), emoji, 0, emoji.size(), true, &outOfMemory));
  EXPECT_FALSE(font_runs::FaceCoversText(Requested("DejaVu Sans"), emoji, 0, emoji.size(), false, &outOfMemory));
  EXPECT_FALSE(font_runs::FaceCoversText(Requested("FreeSans"), emoji, 0, emoji.size(), true, &outOfMemory));
  const std::u16string cjk = Utf16("水印 ✓");
  EXPECT_TRUE(font_runs::FaceCoversText(Requested("WenQuanYi Micro Hei"), cjk, 0, cjk.size(), false, &outOfMemory));
  EXPECT_FALSE(font_runs::FaceCoversText(Requested("DejaVu Sans"), cjk, 0, cjk.size(), false, &outOfMemory));
  EXPECT_FALSE(outOfMemory);
}

TEST(FontCharacterMap, GlyphsAndAdvancesPastSixteenBits) {
  const MemoryContext context;
  LOGFONTW dejavu = Requested("DejaVu Sans");
  const OwnedFontHandle font(CreateFontIndirectW(&dejavu));
  const SelectedObject selection(context.get(), ToGdiObject(font.get()));
  const FontCharacterMap map = FontCharacterMap::Read(context.get());
  ASSERT_FALSE(map.empty());
  EXPECT_NE(map.GlyphOf(U'A'), 0);
  EXPECT_NE(map.GlyphOf(U'\U0001F600'), 0);
  EXPECT_NE(map.GlyphOf(U'A'), map.GlyphOf(U'B'));
  EXPECT_EQ(map.GlyphOf(U'\U0010FFFD'), 0);
  // DejaVu Sans: 2048 units an em, "A" 1401 units wide.
  EXPECT_NEAR(map.AdvanceOf(map.GlyphOf(U'A'), 2048), 1401, 0.5);
}

// A text in runs of faces is the same page whatever the bands, turned or not, and lines stack.
TEST(FontRuns, ARunTextIsTheSamePageInBandsAndDrawsEveryLine) {
  for (int angle : {0, 20}) {
    const WatermarkSettings settings = TextSettings("DejaVu Sans", "a✓b 水 😀 हि\nok 印", 30, angle);
    const std::vector<std::uint8_t> whole = RenderText(settings, 400, 200, 96);
    ASSERT_FALSE(whole.empty()) << angle;
    EXPECT_EQ(DrawInBands(settings, 400, 200, 96, 7), whole) << angle;
    const Ink ink = InkOf(whole, 400, 200);
    EXPECT_GT(ink.inkHeight(), 50) << "two lines, angle " << angle;
    EXPECT_NEAR(ink.centreX, 200, 25) << angle;
  }
}

// The GDI+ stand-in's driver strings, through which runs past 16 bits are drawn: glyphs by index
// where they are placed.
TEST(GdiplusStandIn, DriverStringsDrawGlyphsWhereTheyArePlaced) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 40);
  const MemoryContext context;
  LOGFONTW dejavu{};
  dejavu.lfHeight = -40;
  dejavu.lfCharSet = DEFAULT_CHARSET;
  const std::u16string name = Utf16("DejaVu Sans");
  std::copy(name.begin(), name.end(), dejavu.lfFaceName);
  const OwnedFontHandle handle(CreateFontIndirectW(&dejavu));
  const SelectedObject selection(context.get(), ToGdiObject(handle.get()));
  const UINT16 glyph = FontCharacterMap::Read(context.get()).GlyphOf(U'\U0001F600');
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
  Canvas canvas(120, 80);
  const PointF origin{30, 60};
  ASSERT_EQ(GdipDrawDriverString(canvas.graphics(), &glyph, 1, font, brush, &origin, 0, nullptr), Ok);
  const Ink ink = InkOf(canvas.Pixels(), 120, 80);
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.left, 30);
  EXPECT_LE(ink.bottom, 62);  // on the baseline, not below it
  RectF box{};
  ASSERT_EQ(GdipMeasureDriverString(canvas.graphics(), &glyph, 1, font, &origin, 0, nullptr, &box), Ok);
  EXPECT_FLOAT_EQ(box.X, 30);
  EXPECT_LT(box.Y, 60 - 30);
  EXPECT_GE(box.X + box.Width, static_cast<REAL>(ink.right));
  // Characters looked up through the map are left to the platform.
  EXPECT_EQ(GdipDrawDriverString(canvas.graphics(), &glyph, 1, font, brush, &origin, DriverStringOptionsCmapLookup,
                                 nullptr),
            NotImplemented);
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
}

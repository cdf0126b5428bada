// Watermark on a band of a page (the BP parameter): the bands drawn one call each and stacked equal
// the page drawn in one call, the text is shaped once while GDI+ stays started, and values that do
// not describe a band of the page are refused by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/text/glyph_mask_cache.h"
#include "include/LBitmap.h"
#include "tests/support/test_support.h"

extern "C" int register_in_engine(lua_State* L);

namespace {

constexpr unsigned kWidth = 301;
constexpr unsigned kHeight = 203;

class PageBandTest : public testing::Test {
 protected:
  PageBandTest() {
    testing::internal::CaptureStdout();
    register_in_engine(lua.get());
    testing::internal::GetCapturedStdout();
    lua_settop(lua.get(), 0);
    page = coretest::NewBitmap(kWidth, kHeight, 904, Bgr24, 120);
    coretest::FillPattern(page, 3);
    lua.SetBitmapGlobal("page", page);
    mark = coretest::NewBitmap(41, 27, 124);
    coretest::FillPattern(mark, 7);
    lua.SetBitmapGlobal("mark", mark);
  }

  // Watermark(IM, the parameters) into the global result; its bitmap, or null.
  BitmapBuffer* Draw(const std::string& source, const std::string& parameters) {
    lua.Run("result = Watermark({'IM', " + source + "}, " + parameters + ")");
    lua_getglobal(lua.get(), "result");
    const LBitmap* block = ToLBitmap(lua.get(), -1);
    lua_pop(lua.get(), 1);
    return block != nullptr ? block->bitmap : nullptr;
  }

  // The page drawn band after band, bandRows rows each, stacked into one set of rows.
  std::vector<unsigned char> DrawInBands(const std::string& parameters, unsigned bandRows) {
    std::vector<unsigned char> rows;
    const unsigned char* pageRows = page->Lock(0, kHeight);
    for (unsigned top = 0; top < kHeight; top += bandRows) {
      const unsigned height = std::min(bandRows, kHeight - top);
      BitmapBuffer* band = coretest::NewBitmap(kWidth, height, page->stride, Bgr24, page->resolution);
      unsigned char* to = band->Lock(0, height);
      std::memcpy(to, pageRows + std::size_t{top} * page->stride, std::size_t{height} * page->stride);
      band->Unlock(to);
      lua.SetBitmapGlobal("band", band);
      const BitmapBuffer* drawn = Draw("band", parameters + ", {'BP', {" + std::to_string(top) + ", " +
                                                   std::to_string(kWidth) + ", " + std::to_string(kHeight) + "}}");
      EXPECT_NE(drawn, nullptr) << "band at " << top;
      if (drawn == nullptr) break;
      AppendRows(drawn, rows);
    }
    page->Unlock(pageRows);
    return rows;
  }

  static void AppendRows(const BitmapBuffer* bitmap, std::vector<unsigned char>& rows) {
    const unsigned char* from = bitmap->Lock(0, bitmap->height);
    for (unsigned y = 0; y < bitmap->height; ++y) {
      const unsigned char* row = from + std::size_t{y} * bitmap->stride;
      rows.insert(rows.end(), row, row + bitmap->rowBytes());
    }
    bitmap->Unlock(from);
  }

  coretest::LuaState lua;
  BitmapBuffer* page;
  BitmapBuffer* mark;
};

TEST_F(PageBandTest, BandsDrawnOneCallEachEqualThePageDrawnInOne) {
  const char* cases[] = {
      "{'SW', 'Band by band'}, {'SF', 'DejaVu Sans'}, {'SZ', 30}, {'NC', 0x2040C0}, {'AL', 0.6}, {'AS', 2}, {'AV', 33}",
      "{'SW', 'Upright'}, {'SF', 'DejaVu Sans'}, {'SZ', 24}, {'FS', 1}",
      "{'WI', mark}, {'AL', 0.5}",
      "{'WI', mark}, {'SW', 'Both'}, {'SF', 'DejaVu Sans'}, {'SZ', 40}, {'AS', 1}",
      // Placed by the ink box and sized from the page, which is the whole page, not the band.
      "{'SW', 'Corner'}, {'SF', 'DejaVu Sans'}, {'SZ', 12}, {'FW', 0.5}, {'AS', 2}, {'AV', 20}, {'GR', 'southeast'}, {'MG', 6}, "
      "{'WI', mark}, {'IS', 0.6}",
      "{'SW', 'Tile'}, {'SF', 'DejaVu Sans'}, {'SZ', 12}, {'SP', 0.08}, {'AS', 2}, {'AV', 30}, {'TL', 1}, {'TX', 11}, {'TY', 7}, "
      "{'TS', 1}",
      "{'WI', mark}, {'IW', 0.2}, {'TL', 1}, {'TX', 5}, {'TY', 9}, {'AL', 0.7}",
  };
  for (const char* parameters : cases) {
    std::vector<unsigned char> whole;
    const BitmapBuffer* drawn = Draw("page", parameters);
    ASSERT_NE(drawn, nullptr) << parameters;
    AppendRows(drawn, whole);
    std::vector<unsigned char> original;
    AppendRows(page, original);
    ASSERT_NE(whole, original) << parameters << ": the watermark drew nothing";
    // Band heights that cut through the text and the image, one row, and the page in one band.
    for (unsigned rows : {1u, 13u, 64u, 100u, kHeight}) {
      EXPECT_TRUE(DrawInBands(parameters, rows) == whole) << parameters << " in bands of " << rows;
    }
  }
}

TEST_F(PageBandTest, TheTextIsShapedOnceForAllTheBandsWhileGdiplusStaysStarted) {
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  const std::string parameters = "{'SW', 'Shaped once'}, {'SF', 'DejaVu Sans'}, {'SZ', 30}, {'AS', 2}, {'AV', -20}";
  const std::size_t before = qel::gdiplus::TextLayoutsMadeCount();
  DrawInBands(parameters, 16);
  EXPECT_EQ(qel::gdiplus::TextLayoutsMadeCount() - before, 1u);
  // Another text is shaped anew.
  DrawInBands("{'SW', 'Another'}, {'SF', 'DejaVu Sans'}, {'SZ', 30}", 64);
  EXPECT_EQ(qel::gdiplus::TextLayoutsMadeCount() - before, 2u);
  GdiplusShutdown(token);
}

// While GDI+ stays started (as the command keeps it for a page), each glyph's coverage is
// rasterised and each colour glyph decoded once for all the bands, and the bands then draw what they
// draw with nothing kept: rasterised anew for every band, or put out again and again by a budget too
// small to hold a glyph's tiles for long.
TEST_F(PageBandTest, GlyphsKeptFromBandToBandDrawWhatGlyphsRasterisedAnewDraw) {
  const char* cases[] = {
      "{'SW', 'Kept 😀😀 glyphs'}, {'SF', 'DejaVu Sans'}, {'SZ', 30}, {'AS', 1}, {'AV', 33}",
      // A glyph taller than the page, over several tiles.
      "{'SW', 'Wg'}, {'SF', 'DejaVu Serif'}, {'SZ', 200}, {'AV', -60}, {'AL', 0.7}",
      "{'SW', 'Up right'}, {'SF', '@DejaVu Sans'}, {'SZ', 40}, {'FS', 3}",
  };
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  const std::size_t budget = qel::gdiplus::RasterCacheBudget();
  for (const char* parameters : cases) {
    // The page in one call, its glyphs dropped after it.
    qel::gdiplus::DropRasterCache();
    const std::size_t tiles = qel::gdiplus::TextGlyphTilesRasterisedCount();
    const std::size_t colour = qel::gdiplus::ColourGlyphsDecodedCount();
    const std::vector<unsigned char> whole = DrawInBands(parameters, kHeight);
    const std::size_t wholeTiles = qel::gdiplus::TextGlyphTilesRasterisedCount() - tiles;
    const std::size_t wholeColour = qel::gdiplus::ColourGlyphsDecodedCount() - colour;
    ASSERT_GT(wholeTiles, 0u) << parameters;
    qel::gdiplus::DropRasterCache();
    EXPECT_TRUE(DrawInBands(parameters, 13) == whole) << parameters;
    EXPECT_EQ(qel::gdiplus::TextGlyphTilesRasterisedCount() - tiles, 2 * wholeTiles) << parameters;
    EXPECT_EQ(qel::gdiplus::ColourGlyphsDecodedCount() - colour, 2 * wholeColour) << parameters;
    for (std::size_t small : {std::size_t{0}, std::size_t{6000}}) {
      qel::gdiplus::SetRasterCacheBudget(small);
      EXPECT_TRUE(DrawInBands(parameters, 13) == whole) << parameters << " keeping at most " << small << " bytes";
      qel::gdiplus::SetRasterCacheBudget(budget);
    }
  }
  // Two of the same emoji on one page: one image decoded.
  qel::gdiplus::DropRasterCache();
  const std::size_t colour = qel::gdiplus::ColourGlyphsDecodedCount();
  DrawInBands(cases[0], 16);
  EXPECT_EQ(qel::gdiplus::ColourGlyphsDecodedCount() - colour, 1u);
  GdiplusShutdown(token);
}

TEST_F(PageBandTest, ValuesThatDescribeNoBandOfThePageRaiseNamingBP) {
  struct Case {
    const char* band;
    const char* message;
  } cases[] = {
      {"5", "BP must be a table {top, page width, page height} of whole numbers (top from 0, sizes from 1), got 5"},
      {"{0, 301}", "its entry 3 is not"},
      {"{-1, 301, 203}", "its entry 1 is not"},
      {"{0.5, 301, 203}", "its entry 1 is not"},
      {"{0, 0, 203}", "its entry 2 is not"},
      {"{0, 301, 0/0}", "its entry 3 is not"},
      {"{0, 301, 2^31}", "its entry 3 is not"},
      {"{'x', 301, 203}", "its entry 1 is not"},
      {"{0, 300, 203}", "BP {0, 300, 203} does not hold IM: IM is 301 x 203"},
      {"{1, 301, 203}", "BP {1, 301, 203} does not hold IM: IM is 301 x 203"},
  };
  for (const Case& c : cases) {
    const std::string message =
        lua.RunExpectingError(std::string("Watermark({'IM', page}, {'SW', 'x'}, {'BP', ") + c.band + "})");
    EXPECT_NE(message.find("bad argument #3 to 'Watermark' (BP "), std::string::npos) << c.band << ": " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.band << ": " << message;
  }
  // The last row of the band may be the page's last row.
  EXPECT_NE(Draw("page", "{'SW', 'x'}, {'SF', 'DejaVu Sans'}, {'SZ', 10}, {'BP', {0, 301, 203}}"), nullptr);
  EXPECT_NE(Draw("page", "{'SW', 'x'}, {'SF', 'DejaVu Sans'}, {'SZ', 10}, {'BP', {797, 301, 1000}}"), nullptr);
}

}  // namespace

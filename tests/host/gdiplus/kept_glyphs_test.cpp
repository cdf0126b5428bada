// Glyph coverage rasterised in tiles and kept between draws: a glyph larger than a tile is drawn
// whole, without seams, upright and turned; what is kept gives way when the memory budget runs
// short and goes at the last shut-down.
#include <gtest/gtest.h>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/text/glyph_mask_cache.h"
#include "host/win/memory_budget.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

// Draws text in black with its layout origin at origin, moved to (x, y) and turned by angle there.
std::vector<std::uint8_t> DrawBlack(Canvas& canvas, const char* text, GpFont* font, REAL x, REAL y, REAL angle,
                                    RectF origin = {0, 0, 0, 0}) {
  GdipTranslateWorldTransform(canvas.graphics(), x, y, MatrixOrderPrepend);
  GdipRotateWorldTransform(canvas.graphics(), angle, MatrixOrderPrepend);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF000000, &brush);
  const std::u16string wide = Utf16(text);
  EXPECT_EQ(GdipDrawString(canvas.graphics(), wide.c_str(), -1, font, &origin, nullptr, brush), Ok);
  GdipDeleteBrush(brush);
  return canvas.Pixels();
}

// The exact bounds of the text's outlines at em, laid out from (0, 0).
RectF OutlineBounds(const char* family, REAL em, const char* text) {
  GpFontFamily* made = nullptr;
  GdipCreateFontFamilyFromName(Utf16(family).c_str(), nullptr, &made);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
  const std::u16string wide = Utf16(text);
  const RectF origin{0, 0, 0, 0};
  GdipAddPathString(path, wide.c_str(), -1, made, FontStyleRegular, em, &origin, nullptr);
  RectF bounds{};
  EXPECT_EQ(GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr), Ok);
  GdipDeletePath(path);
  GdipDeleteFontFamily(made);
  return bounds;
}

}  // namespace

// A full block at an em of 900 pixels spans several tiles each way. Its ink is convex: on every row
// the pixels between the first and the last solid one are solid too, so a tile drawn out of place,
// or a seam between two, breaks a run; and along the grid its ink adds up to its outline's area, so
// a tile drawn twice or left out shows.
TEST(KeptGlyphs, AGlyphLargerThanATileIsDrawnWithoutSeams) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 900);
  const RectF bounds = OutlineBounds("DejaVu Sans", 900, "\u2588");
  // The block's centre at the canvas's centre, where it is turned.
  const RectF centred{-(bounds.X + bounds.Width / 2), -(bounds.Y + bounds.Height / 2), 0, 0};
  for (REAL angle : {0.0f, 30.0f, -90.0f}) {
    constexpr int kSide = 1500;
    Canvas canvas(kSide, kSide);
    const std::vector<std::uint8_t> pixels =
        DrawBlack(canvas, "\u2588", font, kSide / 2.0f + 0.3f, kSide / 2.0f + 0.6f, angle, centred);
    const Ink ink = InkOf(pixels, kSide, kSide);
    ASSERT_GT(ink.inkWidth(), 512 + 1) << angle;
    ASSERT_GT(ink.inkHeight(), 256 * 2 + 1) << angle;
    int solidRows = 0;
    for (int y = 0; y < kSide; ++y) {
      int first = -1, last = -1;
      for (int x = 0; x < kSide; ++x) {
        if (ink.darkness[static_cast<std::size_t>(y) * kSide + x] != 255) continue;
        if (first < 0) first = x;
        last = x;
      }
      if (first < 0) continue;
      ++solidRows;
      for (int x = first; x <= last; ++x)
        ASSERT_EQ(ink.darkness[static_cast<std::size_t>(y) * kSide + x], 255) << angle << " at " << x << ", " << y;
    }
    // The solid rows are one run of rows too.
    EXPECT_GE(solidRows, ink.inkHeight() - 4) << angle;
    if (angle == 30.0f) continue;  // turned off the grid, the edges are steepened
    double area = 0;
    for (int darkness : ink.darkness) area += darkness / 255.0;
    EXPECT_NEAR(area, static_cast<double>(bounds.Width) * bounds.Height, 20.0) << angle;
  }
  GdipDeleteFont(font);
}

TEST(KeptGlyphs, GiveWayWhenTheMemoryBudgetRunsShortAndGoAtTheLastShutdown) {
  {
    GdiplusScope gdiplus;
    GpFont* font = MakeFont("DejaVu Sans", 120);
    Canvas canvas(400, 200);
    DrawBlack(canvas, "Kept", font, 10, 20, 20);
    const std::size_t kept = qel::gdiplus::RasterCacheBytes();
    ASSERT_GT(kept, 0u);
    {
      // No room beside what is in use: the glyphs kept make room for a reservation of their size.
      const qel::memory::ScopedLimit limit(qel::memory::InUse());
      EXPECT_TRUE(qel::memory::Reserve(kept / 2));
      qel::memory::Release(kept / 2);
      EXPECT_EQ(qel::gdiplus::RasterCacheBytes(), 0u);
      // With nothing left to give, a reservation past the limit is still refused.
      const qel::memory::ScopedLimit none(qel::memory::InUse());
      EXPECT_FALSE(qel::memory::Reserve(1));
    }
    DrawBlack(canvas, "Kept", font, 10, 20, 20);
    EXPECT_GT(qel::gdiplus::RasterCacheBytes(), 0u);
    GdipDeleteFont(font);
  }
  EXPECT_EQ(qel::gdiplus::RasterCacheBytes(), 0u);
}

// The same text drawn twice while GDI+ stays started is rasterised once; with nothing kept it is
// rasterised again and draws the same pixels.
TEST(KeptGlyphs, KeptTilesDrawWhatTilesRasterisedAnewDraw) {
  GdiplusScope gdiplus;
  GpFont* font = MakeFont("DejaVu Sans", 70);
  auto draw = [&] {
    Canvas canvas(500, 300);
    return DrawBlack(canvas, "Kept tiles \U0001F600", font, 20, 150, -25);
  };
  const std::size_t tiles = qel::gdiplus::TextGlyphTilesRasterisedCount();
  const std::size_t colour = qel::gdiplus::ColourGlyphsDecodedCount();
  const std::vector<std::uint8_t> first = draw();
  const std::size_t firstTiles = qel::gdiplus::TextGlyphTilesRasterisedCount() - tiles;
  EXPECT_GT(firstTiles, 0u);
  EXPECT_EQ(qel::gdiplus::ColourGlyphsDecodedCount() - colour, 1u);
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(qel::gdiplus::TextGlyphTilesRasterisedCount() - tiles, firstTiles);
  EXPECT_EQ(qel::gdiplus::ColourGlyphsDecodedCount() - colour, 1u);

  const std::size_t budget = qel::gdiplus::RasterCacheBudget();
  qel::gdiplus::SetRasterCacheBudget(0);
  EXPECT_EQ(qel::gdiplus::RasterCacheBytes(), 0u);
  EXPECT_EQ(draw(), first);
  EXPECT_EQ(qel::gdiplus::TextGlyphTilesRasterisedCount() - tiles, 2 * firstTiles);
  qel::gdiplus::SetRasterCacheBudget(budget);
  GdipDeleteFont(font);
}

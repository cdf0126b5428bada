// The GDI+ stand-in's driver strings: glyphs drawn and measured by their index where they are
// placed, as the fallback by runs draws characters past 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "draw/FontCharacterMap.h"
#include "draw/GdiOwners.h"
#include "host/gdi/gdi.h"
#include "host/gdiplus/gdiplus.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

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

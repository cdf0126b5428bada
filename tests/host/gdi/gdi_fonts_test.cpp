// GDI logical fonts, device contexts and the Unicode ranges and face names of selected fonts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi.h"
#include "tests/support/text_test_support.h"

namespace {

// Follows logical fonts from creation through selection into a device context to deletion, and
// checks what a context reports about the font it holds. LogicalFont builds the requests that the
// fonts are made from, and RangesOf reads the Unicode ranges of whatever font is selected at that
// moment, so selection has to come first. The earlier object is put back before a font is deleted,
// because a font still selected is refused deletion.
LOGFONTW LogicalFont(const std::u16string& face, LONG height = -20) {
  LOGFONTW logical;
  std::memset(&logical, 0, sizeof logical);
  logical.lfHeight = height;
  logical.lfWeight = FW_NORMAL;
  std::copy(face.begin(), face.begin() + std::min<std::size_t>(face.size(), LF_FACESIZE), logical.lfFaceName);
  return logical;
}

// Asks for the size with a null buffer, then fills a buffer of exactly that size. A context that
// reports 0 gives an empty vector.
std::vector<BYTE> RangesOf(HDC context) {
  const DWORD size = GetFontUnicodeRanges(context, nullptr);
  std::vector<BYTE> bytes(size);
  if (size != 0) {
    EXPECT_EQ(GetFontUnicodeRanges(context, reinterpret_cast<GLYPHSET*>(bytes.data())), size);
  }
  return bytes;
}

}  // namespace

TEST(GdiFonts, GetObjectAGivesTheAnsiFormWithTheFaceInUtf8) {
  LOGFONTW logical = LogicalFont(text_test::Utf16("文泉驿微米黑"), -50);
  logical.lfWeight = FW_BOLD;
  logical.lfItalic = 1;
  logical.lfEscapement = 450;
  logical.lfPitchAndFamily = FF_SWISS;
  HFONT font = CreateFontIndirectW(&logical);
  ASSERT_NE(font, nullptr);
  // Without a buffer the call gives the size needed: five 4-byte numbers, eight single bytes and a
  // 32-byte face make 60.
  EXPECT_EQ(GetObjectA(ToGdiObject(font), 0, nullptr), 60);
  LOGFONTA ansi;
  // The non-zero fill keeps a field that the call did not write from passing for a zero, and the
  // face from ending by chance.
  std::memset(&ansi, 0x55, sizeof ansi);
  EXPECT_EQ(GetObjectA(ToGdiObject(font), sizeof ansi, &ansi), 60);
  EXPECT_EQ(ansi.lfHeight, -50);
  EXPECT_EQ(ansi.lfWeight, FW_BOLD);
  EXPECT_EQ(ansi.lfItalic, 1);
  EXPECT_EQ(ansi.lfEscapement, 450);
  EXPECT_EQ(ansi.lfPitchAndFamily, FF_SWISS);
  // Six characters of three bytes each take 18 bytes, which fit the field with room for the
  // terminator.
  EXPECT_STREQ(ansi.lfFaceName, "文泉驿微米黑");
  EXPECT_TRUE(DeleteObject(ToGdiObject(font)));
  // A deleted font is no longer an object.
  EXPECT_EQ(GetObjectA(ToGdiObject(font), sizeof ansi, &ansi), 0);
  EXPECT_FALSE(DeleteObject(ToGdiObject(font)));
}

TEST(GdiFonts, ALongFaceIsCutOnACharacterBoundaryInTheAnsiForm) {
  // 32 units of a three-byte character: 96 bytes of UTF-8 do not fit 31 bytes and a terminator.
  const std::u16string face(LF_FACESIZE, u'\u6587');
  const LOGFONTW logical = LogicalFont(face);  // no terminator in the field
  HFONT font = CreateFontIndirectW(&logical);
  LOGFONTA ansi{};
  ASSERT_EQ(GetObjectA(ToGdiObject(font), sizeof ansi, &ansi), 60);
  EXPECT_EQ(std::strlen(ansi.lfFaceName), 30u);  // ten whole characters
  DeleteObject(ToGdiObject(font));
}

TEST(GdiFonts, UnicodeRangesAscendWithoutOverlapAndMatchTheFace) {
  HDC context = CreateCompatibleDC(nullptr);
  for (const char16_t* face : {u"DejaVu Sans", u"FreeSans", u"WenQuanYi Micro Hei", u"Lohit Devanagari"}) {
    const LOGFONTW logical = LogicalFont(face);
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ earlier = SelectObject(context, ToGdiObject(font));
    const std::vector<BYTE> bytes = RangesOf(context);
    ASSERT_GE(bytes.size(), offsetof(GLYPHSET, ranges));
    GLYPHSET head;
    // Measuring the header with offsetof leaves out any ranges that the struct itself declares, so
    // the full size is the header plus cRanges entries.
    std::memcpy(&head, bytes.data(), offsetof(GLYPHSET, ranges));
    EXPECT_EQ(head.cbThis, bytes.size());
    ASSERT_EQ(bytes.size(), offsetof(GLYPHSET, ranges) + head.cRanges * sizeof(WCRANGE));
    std::uint32_t previousEnd = 0, total = 0;
    for (DWORD i = 0; i < head.cRanges; ++i) {
      WCRANGE range;
      std::memcpy(&range, bytes.data() + offsetof(GLYPHSET, ranges) + i * sizeof(WCRANGE), sizeof range);
      ASSERT_GT(range.cGlyphs, 0);
      // Ascending, apart, and merged: two runs never touch.
      if (i > 0) {
        // previousEnd is one past the run before, so equality would mean two runs that touch.
        // After a run of 95 characters from 0x20 it is 0x7F, and the next run may start at 0x80 at
        // the earliest.
        ASSERT_GT(range.wcLow, previousEnd);
      }
      // A run that reaches U+FFFF ends at 0x10000, which 16 bits could not hold.
      previousEnd = std::uint32_t{range.wcLow} + range.cGlyphs;
      ASSERT_LE(previousEnd, 0x10000u);
      total += range.cGlyphs;
    }
    EXPECT_EQ(total, head.cGlyphsSupported);
    EXPECT_GT(head.cRanges, 3u);
    SelectObject(context, earlier);
    DeleteObject(ToGdiObject(font));
  }
  DeleteDC(context);
}

TEST(GdiFonts, SelectObjectGivesTheEarlierFontAndGetTextFaceWTheMatchedFace) {
  HDC context = CreateCompatibleDC(nullptr);
  const LOGFONTW lower = LogicalFont(u"dejavu sans");  // matched without regard to case
  const LOGFONTW serif = LogicalFont(u"FreeSerif");
  HFONT first = CreateFontIndirectW(&lower);
  HFONT second = CreateFontIndirectW(&serif);
  HGDIOBJ stock = SelectObject(context, ToGdiObject(first));
  ASSERT_NE(stock, nullptr);
  // Selecting returns the object that was in place. The context's first one is kept in stock, to
  // be put back before the fonts are deleted.
  EXPECT_EQ(SelectObject(context, ToGdiObject(second)), ToGdiObject(first));
  WCHAR name[LF_FACESIZE];
  // With this fill, a name returned without its terminator would show extra characters in the
  // comparison.
  std::fill(std::begin(name), std::end(name), u'#');
  EXPECT_GT(GetTextFaceW(context, LF_FACESIZE, name), 0);
  EXPECT_EQ(std::u16string(name), u"FreeSerif");
  SelectObject(context, ToGdiObject(first));
  GetTextFaceW(context, LF_FACESIZE, name);
  // The answer is the face's own spelling, not the lower-case one that was requested.
  EXPECT_EQ(std::u16string(name), u"DejaVu Sans");
  // A short buffer gets a cut, terminated name.
  WCHAR small[5];
  GetTextFaceW(context, 5, small);
  EXPECT_EQ(std::u16string(small), u"Deja");  // the terminator takes the fifth unit
  // A font still selected is not deleted from under its context.
  EXPECT_FALSE(DeleteObject(ToGdiObject(first)));
  SelectObject(context, stock);
  EXPECT_TRUE(DeleteObject(ToGdiObject(first)));
  EXPECT_TRUE(DeleteObject(ToGdiObject(second)));
  EXPECT_TRUE(DeleteDC(context));
  EXPECT_FALSE(DeleteDC(context));
}

TEST(GdiFonts, TheScreenContextIsGivenBackWithReleaseDC) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_GT(GetFontUnicodeRanges(screen, nullptr), 0u);  // it holds a font from the start
  EXPECT_FALSE(DeleteDC(screen));                          // not a memory context
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  // A second release finds nothing to give back, and the released context no longer reports any
  // ranges.
  EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
  EXPECT_EQ(GetFontUnicodeRanges(screen, nullptr), 0u);
}

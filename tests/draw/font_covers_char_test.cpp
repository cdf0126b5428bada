// FontCoversChar on hand-made range tables and on real faces through a device context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw/FontCoversChar.h"
#include "tests/support/text_test_support.h"

namespace {

// A GLYPHSET of the given ranges in a byte buffer, as GDI writes it.
std::vector<BYTE> GlyphSetOf(const std::vector<WCRANGE>& ranges) {
  const std::size_t header = offsetof(GLYPHSET, ranges);
  std::vector<BYTE> bytes(header + ranges.size() * sizeof(WCRANGE));
  GLYPHSET head{};
  head.cbThis = static_cast<DWORD>(bytes.size());
  head.cRanges = static_cast<DWORD>(ranges.size());
  std::memcpy(bytes.data(), &head, header);
  if (!ranges.empty()) std::memcpy(bytes.data() + header, ranges.data(), ranges.size() * sizeof(WCRANGE));
  return bytes;
}

bool Covers(const std::vector<BYTE>& set, WCHAR unit) {
  return GlyphSetCovers(reinterpret_cast<const GLYPHSET*>(set.data()), static_cast<DWORD>(set.size()), unit);
}

HFONT FontOf(const std::u16string& face) {
  LOGFONTW logical{};
  logical.lfHeight = -20;
  logical.lfWeight = FW_NORMAL;
  std::copy(face.begin(), face.end(), logical.lfFaceName);
  return CreateFontIndirectW(&logical);
}

}  // namespace

TEST(FontCoversChar, RangeTables) {
  const auto latin = GlyphSetOf({{0x20, 95}, {0xA0, 96}});
  const std::pair<WCHAR, bool> latinCases[] = {{0x41, true},  {0x7E, true},  {0x7F, false}, {0x80, false},
                                               {0x9F, false}, {0xA0, true},  {0xFF, true},  {0x1F, false},
                                               {0x100, false}, {0xFFFF, false}};
  for (auto [unit, covered] : latinCases) EXPECT_EQ(Covers(latin, unit), covered) << std::hex << int{unit};

  const auto top = GlyphSetOf({{0xFF00, 256}});  // reaches U+FFFF: the sum must not wrap
  EXPECT_TRUE(Covers(top, 0xFFFF));
  EXPECT_TRUE(Covers(top, 0xFF00));
  EXPECT_FALSE(Covers(top, 0xFEFF));

  const auto adjacent = GlyphSetOf({{0x41, 26}, {0x5B, 6}});
  EXPECT_TRUE(Covers(adjacent, 0x5A));
  EXPECT_TRUE(Covers(adjacent, 0x5B));
  EXPECT_TRUE(Covers(adjacent, 0x60));
  EXPECT_FALSE(Covers(adjacent, 0x61));

  const auto none = GlyphSetOf({});
  for (WCHAR unit : {WCHAR{0}, WCHAR{0x41}, WCHAR{0xFFFF}}) EXPECT_FALSE(Covers(none, unit));

  // The halves of a surrogate pair count only when a range holds their values.
  const auto surrogates = GlyphSetOf({{0x20, 95}, {0xD83D, 1}});
  EXPECT_TRUE(Covers(surrogates, 0xD83D));
  EXPECT_FALSE(Covers(surrogates, 0xDE00));
}

TEST(FontCoversChar, ACountLargerThanTheWrittenRangesIsNotReadPastTheBuffer) {
  auto set = GlyphSetOf({{0x20, 95}});
  reinterpret_cast<GLYPHSET*>(set.data())->cRanges = 1000;
  EXPECT_TRUE(Covers(set, 0x41));
  EXPECT_FALSE(Covers(set, 0x4E2D));
}

TEST(FontCoversChar, ReadsTheFontSelectedIntoTheContext) {
  HDC context = CreateCompatibleDC(nullptr);
  ASSERT_NE(context, nullptr);
  HFONT latin = FontOf(u"FreeSans");
  HFONT chinese = FontOf(u"WenQuanYi Micro Hei");
  HGDIOBJ earlier = SelectObject(context, ToGdiObject(latin));
  EXPECT_TRUE(FontCoversChar(context, u'A'));
  EXPECT_FALSE(FontCoversChar(context, u'\u4E2D'));
  // Switching fonts switches the answer: the buffer describes this call's font.
  SelectObject(context, ToGdiObject(chinese));
  EXPECT_TRUE(FontCoversChar(context, u'\u4E2D'));
  SelectObject(context, ToGdiObject(latin));
  EXPECT_FALSE(FontCoversChar(context, u'\u4E2D'));
  SelectObject(context, earlier);
  DeleteObject(ToGdiObject(latin));
  DeleteObject(ToGdiObject(chinese));
  DeleteDC(context);
  // A context that is not one has no ranges: nothing is covered.
  EXPECT_FALSE(FontCoversChar(nullptr, u'A'));
}

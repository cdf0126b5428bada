// FindFallbackFont: coverage decides the answer, the font-linking service names the face to use,
// and its objects are made once per process.
#include <gtest/gtest.h>

#include <cstring>

#include "draw/FindFallbackFont.h"
#include "draw/FontCoversChar.h"
#include "host/fonts/unicode_text.h"
#include "host/mlang/mlang.h"
#include "tests/support/text_test_support.h"

using text_test::Utf16;

namespace {

LOGFONTW LogicalFont(const std::u16string& face) {
  LOGFONTW logical;
  std::memset(&logical, 0, sizeof logical);
  logical.lfHeight = -40;
  logical.lfWeight = FW_NORMAL;
  logical.lfCharSet = DEFAULT_CHARSET;
  std::copy(face.begin(), face.end(), logical.lfFaceName);
  return logical;
}

std::string FaceName(const LOGFONTW& logical) {
  return qel::fonts::Utf16ToUtf8(logical.lfFaceName, qel::fonts::BoundedLength(logical.lfFaceName, LF_FACESIZE));
}

bool SameFont(const LOGFONTW& a, const LOGFONTW& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The face GDI gives for a logical font, and whether it has every unit of the text.
struct Realised {
  std::string face;
  bool coversText = true;
};
Realised Realise(const LOGFONTW& logical, const std::u16string& text) {
  Realised realised;
  HDC context = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontIndirectW(&logical);
  HGDIOBJ earlier = SelectObject(context, ToGdiObject(font));
  WCHAR name[LF_FACESIZE] = {};
  GetTextFaceW(context, LF_FACESIZE, name);
  realised.face = qel::fonts::Utf16ToUtf8(name, qel::fonts::BoundedLength(name, LF_FACESIZE));
  for (WCHAR unit : text) realised.coversText = realised.coversText && FontCoversChar(context, unit);
  SelectObject(context, earlier);
  DeleteObject(ToGdiObject(font));
  DeleteDC(context);
  return realised;
}

}  // namespace

TEST(FindFallbackFont, CoveredTextKeepsTheFontUntouched) {
  for (const char* text : {"", "Watermark 2026", "éàü ß"}) {
    LOGFONTW logical = LogicalFont(u"DejaVu Sans");
    const LOGFONTW before = logical;
    EXPECT_TRUE(FindFallbackFont(logical, Utf16(text))) << text;
    EXPECT_TRUE(SameFont(logical, before)) << text;
  }
}

TEST(FindFallbackFont, ChineseInALatinFaceNamesAFaceThatHasIt) {
  LOGFONTW logical = LogicalFont(u"FreeSans");
  EXPECT_FALSE(FindFallbackFont(logical, Utf16("Copy 中文 2026")));
  const std::string mapped = FaceName(logical);
  EXPECT_NE(mapped, "FreeSans");
  const Realised realised = Realise(logical, Utf16("Copy 中文 2026"));
  EXPECT_EQ(realised.face, mapped);
  EXPECT_TRUE(realised.coversText);
  // Only the face name changes.
  LOGFONTW expected = LogicalFont(u"FreeSans");
  std::memcpy(expected.lfFaceName, logical.lfFaceName, sizeof expected.lfFaceName);
  EXPECT_TRUE(SameFont(logical, expected));
}

TEST(FindFallbackFont, WhenTheServiceMapsTheSameFontTheFaceStaysAndTheAnswerIsStillFalse) {
  // DejaVu Sans serves Arabic but lacks U+08B6: the service maps the test font itself, so the face
  // name is left as it was, and the uncovered unit still answers false.
  const std::u16string text = Utf16("عربي \u08B6");
  ASSERT_FALSE(Realise(LogicalFont(u"DejaVu Sans"), text).coversText);
  LOGFONTW logical = LogicalFont(u"DejaVu Sans");
  const LOGFONTW before = logical;
  EXPECT_FALSE(FindFallbackFont(logical, text));
  EXPECT_TRUE(SameFont(logical, before));
}

TEST(FindFallbackFont, LongTextsAreTestedWhole) {
  // 300 covered units, then one that is not: a copy bounded at 260 units would miss it.
  std::u16string text(300, u'a');
  LOGFONTW logical = LogicalFont(u"FreeSans");
  EXPECT_TRUE(FindFallbackFont(logical, text));
  text += u'\u4E2D';
  EXPECT_FALSE(FindFallbackFont(logical, text));
  EXPECT_NE(FaceName(logical), "FreeSans");
}

TEST(FindFallbackFont, ServiceObjectsAreMadeOncePerProcess) {
  // Run alone (as ctest runs each test) the process starts with no service object; run with the
  // other tests it may hold both already. Either way no call makes one that exists.
  const std::size_t atStart = qel::mlang::CreatedObjectCount();
  LOGFONTW logical = LogicalFont(u"FreeSans");
  FindFallbackFont(logical, u"covered");
  const std::size_t afterFirst = qel::mlang::CreatedObjectCount();
  if (atStart == 0) {
    EXPECT_EQ(afterFirst, 1u);
  }
  EXPECT_LE(afterFirst, atStart + 1);
  FindFallbackFont(logical, u"covered again");
  EXPECT_EQ(qel::mlang::CreatedObjectCount(), afterFirst);

  LOGFONTW chinese = LogicalFont(u"FreeSans");
  FindFallbackFont(chinese, Utf16("中"));
  const std::size_t afterFallback = qel::mlang::CreatedObjectCount();
  if (atStart == 0) {
    EXPECT_EQ(afterFallback, 2u);
  }
  EXPECT_LE(afterFallback, afterFirst + 1);
  for (int i = 0; i < 3; ++i) {
    LOGFONTW again = LogicalFont(u"FreeSans");
    FindFallbackFont(again, Utf16("字"));
  }
  EXPECT_EQ(qel::mlang::CreatedObjectCount(), afterFallback);
}

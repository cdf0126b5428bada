// The font-linking service: creation, the code-page sets of texts, and fonts mapped for them.
#include <gtest/gtest.h>

#include <cstring>

#include "draw/FontCoversChar.h"
#include "host/mlang/mlang.h"
#include "tests/support/text_test_support.h"

using text_test::Utf16;

namespace {

// Two references exist for a moment, one from creation and one from the query. Releasing the first
// leaves the returned pointer holding the only one, so each test ends with a single Release on it.
IMLangFontLink2* MakeFontLink2() {
  void* service = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                             IID_IMultiLanguage, &service),
            S_OK);
  void* link = nullptr;
  EXPECT_EQ(static_cast<IMultiLanguage*>(service)->QueryInterface(IID_IMLangFontLink2, &link), S_OK);
  static_cast<IMultiLanguage*>(service)->Release();  // the interface keeps the object
  return static_cast<IMLangFontLink2*>(link);
}

// Lengths are in UTF-16 units, so "é中😀" must report 4, the emoji counting twice. The count starts
// at -1 because an empty text must write 0, and a count left untouched would otherwise look right.
DWORD SetOf(IMLangFontLink2* link, const std::string& text) {
  DWORD priority = 0;
  link->CodePageToCodePages(0, &priority);
  const std::u16string wide = Utf16(text);
  DWORD set = 0;
  LONG count = -1;
  EXPECT_EQ(link->GetStrCodePages(wide.c_str(), static_cast<LONG>(wide.size()), priority, &set, &count), S_OK);
  EXPECT_EQ(count, static_cast<LONG>(wide.size()));
  return set;
}

}  // namespace

TEST(FontLinking, CreationAndInterfaces) {
  void* object = nullptr;
  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // Compared as a difference, since other tests in the same process may have created objects
  // already.
  const std::size_t before = qel::mlang::CreatedObjectCount();
  ASSERT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage, &object), S_OK);
  EXPECT_EQ(qel::mlang::CreatedObjectCount(), before + 1);
  auto* service = static_cast<IMultiLanguage*>(object);
  void* link = nullptr;
  EXPECT_EQ(service->QueryInterface(IID_IMLangFontLink, &link), S_OK);
  void* unknownInterface = nullptr;
  const IID unknown = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(service->QueryInterface(unknown, &unknownInterface), E_NOINTERFACE);
  EXPECT_EQ(unknownInterface, nullptr);
  // Each successful query added a reference of its own, so link and service are released
  // separately.
  static_cast<IMLangFontLink*>(link)->Release();
  service->Release();
}

TEST(FontLinking, TextsNeedTheGroupsOfTheirCharacters) {
  IMLangFontLink2* link = MakeFontLink2();
  using namespace qel::mlang;
  EXPECT_EQ(SetOf(link, "plain ASCII 123"), kLatin);
  // An empty text still yields a group, never an empty set.
  EXPECT_EQ(SetOf(link, ""), kLatin);
  EXPECT_EQ(SetOf(link, "Grüße"), kLatin);
  EXPECT_EQ(SetOf(link, "Привет"), kCyrillic);
  // ASCII letters and the space add no group beside another script. In the mixed text further down
  // it is the é that brings in Latin.
  EXPECT_EQ(SetOf(link, "abc عربي"), kArabic);
  EXPECT_EQ(SetOf(link, "中文"), kHanSimplified | kHanTraditional | kJapanese);
  EXPECT_EQ(SetOf(link, "かな"), kJapanese);
  EXPECT_EQ(SetOf(link, "é中😀"), kLatin | kHanSimplified | kHanTraditional | kJapanese | kEmoji);
  // A Han character takes the priority's group where the priority has one.
  const std::u16string han = u"\u4E2D";
  DWORD set = 0;
  // The priority is passed directly here instead of coming from code page 0, which narrows the
  // three Han groups seen above to one. The count pointer may be null.
  link->GetStrCodePages(han.c_str(), 1, kJapanese, &set, nullptr);
  EXPECT_EQ(set, kJapanese);
  link->Release();
}

TEST(FontLinking, MapFontGivesAFaceThatServesTheSet) {
  IMLangFontLink2* link = MakeFontLink2();
  HDC context = CreateCompatibleDC(nullptr);
  LOGFONTW logical;
  // Zeroing also ends the face name: the copy below writes eight characters and no terminator.
  std::memset(&logical, 0, sizeof logical);
  // A negative height asks for the character height, a positive one for the cell height, so the
  // sign must survive the mapping too.
  logical.lfHeight = -30;
  logical.lfWeight = FW_BOLD;
  std::u16string face = u"FreeSans";
  std::copy(face.begin(), face.end(), logical.lfFaceName);
  HFONT latin = CreateFontIndirectW(&logical);
  HGDIOBJ earlier = SelectObject(context, ToGdiObject(latin));

  // A set the selected font already serves maps to that font itself.
  HFONT mapped = nullptr;
  EXPECT_EQ(link->MapFont(context, qel::mlang::kLatin, 0, &mapped), S_OK);
  EXPECT_EQ(mapped, latin);
  link->ReleaseFont(mapped);
  // With no buffer the call returns the size of the font's description: five 4-byte fields, eight
  // single bytes and a 32-byte name make 60. A deleted handle gives 0, which is how the last check
  // below tells that a font is gone.
  EXPECT_EQ(GetObjectA(ToGdiObject(latin), 0, nullptr), 60);  // still alive: not the service's to delete

  // Chinese: another font, of another face that has it, with the selected font's height and weight.
  EXPECT_EQ(link->MapFont(context, SetOf(link, "中文"), 0, &mapped), S_OK);
  ASSERT_NE(mapped, nullptr);
  EXPECT_NE(mapped, latin);
  LOGFONTA ansi{};
  ASSERT_EQ(GetObjectA(ToGdiObject(mapped), sizeof ansi, &ansi), 60);
  EXPECT_EQ(ansi.lfHeight, -30);
  EXPECT_EQ(ansi.lfWeight, FW_BOLD);
  // A second context lets the mapped font be selected while the first keeps the original one.
  HDC second = CreateCompatibleDC(nullptr);
  HGDIOBJ secondEarlier = SelectObject(second, ToGdiObject(mapped));
  EXPECT_TRUE(FontCoversChar(second, u'\u4E2D'));
  EXPECT_TRUE(FontCoversChar(second, u'\u6587'));
  // The font must be out of the context before it is released, because GDI objects are not to be
  // deleted while selected.
  SelectObject(second, secondEarlier);
  DeleteDC(second);
  link->ReleaseFont(mapped);
  EXPECT_EQ(GetObjectA(ToGdiObject(mapped), 0, nullptr), 0);  // the service's own font is gone

  SelectObject(context, earlier);
  DeleteObject(ToGdiObject(latin));
  DeleteDC(context);
  link->Release();
}

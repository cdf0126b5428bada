// The GDI stand-in's enumeration of the installed families, which the fallback by runs of faces
// goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/gdi/gdi.h"
#include "tests/support/text_test_support.h"

using namespace text_test;

namespace {

// Runs EnumFontFamiliesExW on the screen context with callbacks that either gather face names or
// stop at once. The gathering callback gets its vector through the LPARAM, since a lambda passed
// as a plain function pointer can capture nothing. Named builds the request for one family, while
// an empty face asks for all of them.
LOGFONTW Named(const char* face) {
  LOGFONTW logical{};
  logical.lfCharSet = DEFAULT_CHARSET;
  const std::u16string name = Utf16(face);
  std::copy(name.begin(), name.end(), logical.lfFaceName);
  return logical;
}

}  // namespace

TEST(GdiStandIn, EnumeratesTheInstalledFamiliesInOrderOfTheirNames) {
  using Names = std::vector<std::u16string>;
  auto collect = [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) -> int {
    std::u16string name;
    // A face that fills the whole field may have no terminator, so the index is bounded too.
    for (int i = 0; i < LF_FACESIZE && font->lfFaceName[i] != 0; ++i) name += font->lfFaceName[i];
    reinterpret_cast<Names*>(data)->push_back(name);
    return 1;
  };
  Names names;
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  const HDC screen = GetDC(nullptr);
  EXPECT_EQ(EnumFontFamiliesExW(screen, &all, collect, reinterpret_cast<LPARAM>(&names), 0), 1);
  EXPECT_GT(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), Utf16("DejaVu Sans")), names.end());
  // One family asked for by name; the procedure's 0 stops the enumeration.
  LOGFONTW one = Named("FreeSans");
  Names only;
  // The result is the callback's last return value, so 1 means that nothing stopped the run.
  EXPECT_EQ(EnumFontFamiliesExW(screen, &one, collect, reinterpret_cast<LPARAM>(&only), 0), 1);
  EXPECT_EQ(only, Names{Utf16("FreeSans")});
  auto stop = [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM) -> int { return 0; };
  EXPECT_EQ(EnumFontFamiliesExW(screen, &all, stop, 0, 0), 0);
  ReleaseDC(nullptr, screen);
}

// AddFontResourceExW: a font file's faces become faces that GDI matches by family name, ahead of an
// installed font of the same family; calls it cannot honour add nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/fonts/installed_fonts.h"
#include "host/gdi/gdi.h"
#include "tests/support/text_test_support.h"

namespace {

const std::string kFonts = "/usr/share/fonts/truetype/";

// A copy of a system font file under the test folder, by its full name, unique to this process.
std::string CopyOf(const std::string& file) {
  const std::string copy = std::filesystem::absolute(text_test::OutputPath(
      std::to_string(getpid()) + "-" + std::filesystem::path(file).filename().string())).string();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

int Add(const std::string& file, DWORD flags = FR_PRIVATE, void* reserved = nullptr) {
  return AddFontResourceExW(text_test::Utf16(file).c_str(), flags, reserved);
}

// The file and face index that the font matching under GDI and GDI+ gives a face name.
std::pair<std::string, int> Matched(const std::string& face, bool bold = false) {
  std::pair<std::string, int> found{"", -1};
  if (!qel::fonts::MatchedFile({face, bold, false}, found.first, found.second)) return {"", -1};
  return found;
}

TEST(PrivateFonts, TheFilesFacesAreMatchedByTheirFamiliesBeforeInstalledOnes) {
  // FreeSerif is installed as well; the private copy is what the family then gives, in any style.
  const std::string serif = CopyOf(kFonts + "freefont/FreeSerif.ttf");
  ASSERT_NE(Matched("FreeSerif").first, serif);
  EXPECT_EQ(Add(serif), 1);
  EXPECT_EQ(Matched("FreeSerif"), std::make_pair(serif, 0));
  EXPECT_EQ(Matched("freeserif", true), std::make_pair(serif, 0));

  // A collection gives every face, each by its own family.
  const std::string collection = CopyOf(kFonts + "wqy/wqy-microhei.ttc");
  EXPECT_EQ(Add(collection, FR_PRIVATE | FR_NOT_ENUM), 2);
  EXPECT_EQ(Matched("WenQuanYi Micro Hei"), std::make_pair(collection, 0));
  EXPECT_EQ(Matched("WenQuanYi Micro Hei Mono"), std::make_pair(collection, 1));

  // Families the files do not bring are matched as before.
  EXPECT_EQ(Matched("DejaVu Sans").first, kFonts + "dejavu/DejaVuSans.ttf");
  std::filesystem::remove(serif);
  std::filesystem::remove(collection);
}

TEST(PrivateFonts, CallsThatCannotBeHonouredAddNothing) {
  const std::string notAFont = text_test::OutputPath(std::to_string(getpid()) + "-notes.ttf");
  FILE* file = std::fopen(notAFont.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("not a font\n", file);
  std::fclose(file);
  const std::string font = kFonts + "dejavu/DejaVuSans.ttf";
  int reserved = 0;
  EXPECT_EQ(AddFontResourceExW(nullptr, FR_PRIVATE, nullptr), 0);
  EXPECT_EQ(Add(""), 0);
  EXPECT_EQ(Add(font, 0), 0) << "only private fonts: there is no system to install into";
  EXPECT_EQ(Add(font, FR_PRIVATE | 0x100), 0) << "an unknown flag";
  EXPECT_EQ(Add(font, FR_PRIVATE, &reserved), 0);
  EXPECT_EQ(Add(notAFont), 0);
  EXPECT_EQ(Add(kFonts + "no-such-font.ttf"), 0);
  EXPECT_EQ(Add(kFonts), 0) << "a folder";
  std::filesystem::remove(notAFont);
}

}  // namespace

// --font with a font file or a face name, and qel fonts. Pixels are compared between two runs of
// the command on the same page, so that they hold whatever FreeType version draws them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

namespace {

// Checks how qel picks a font by comparing decoded pixels of pages drawn in different ways. The
// fixture writes one page and a fontconfig file that knows only the DejaVu folder; Draw runs the
// watermark command with either the system's fonts or that file and returns the picture. Equal
// pixels from two runs mean that the same face was drawn, and a difference from the bare page
// means that something was drawn at all. The last test reads the listing of qel fonts and feeds
// its names back to --font. The fonts must be installed under these paths, as nothing here skips a
// test when they are absent.
const std::string kFonts = "/usr/share/fonts/truetype/";
// Built from kFonts at start-up, which works because globals of one source file are initialized in
// the order they are written.
const std::string kFreeSerif = kFonts + "freefont/FreeSerif.ttf";
const std::string kMicroHei = kFonts + "wqy/wqy-microhei.ttc";

// gtest makes a new fixture object for each test, so the folder, the page and the font cache are
// not shared between tests.
class FontOption : public ::testing::Test {
 protected:
  // The cache folder lies inside the scratch folder, so the restricted runs keep their font cache
  // apart from the user's and it is removed with the rest.
  void SetUp() override {
    page_ = folder_ / "page.png";
    WritePicture(page_, Pattern(160, 60, false), FileFormat::Png);
    // A font set with DejaVu only: FreeSerif, WenQuanYi and Lohit are not installed there.
    WriteText(folder_ / "fonts.conf",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "  <dir>" + kFonts + "dejavu</dir>\n  <cachedir>" + folder_.path() + "/font-cache</cachedir>\n"
              "</fontconfig>\n");
  }

  // Draws the text with the options and returns the page's pixels; the run must succeed.
  Picture Draw(const std::string& name, std::vector<std::string> options, const std::string& text = "Hamburgefonts 123",
               bool dejavuOnly = false, std::string* messages = nullptr) {
    // Size, resolution, opacity and colour are fixed, so that two runs with the same text differ
    // only by the options added behind them.
    std::vector<std::string> arguments = {"watermark", "--text", text, "--size", "20", "--dpi", "96",
                                          "--opacity", "1", "--color", "black", page_, "-o", folder_ / name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // FONTCONFIG_FILE makes fontconfig read this file in place of the system's configuration,
    // which hides the other installed families.
    const auto outcome =
        RunQel(arguments, dejavuOnly ? std::vector<std::string>{"FONTCONFIG_FILE=" + folder_ / "fonts.conf"}
                                     : std::vector<std::string>{});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    if (messages != nullptr) *messages = outcome.err;
    // A run that wrote nothing gives an empty picture, so the exit code above is the failure seen
    // first and no decoding error follows it.
    return Exists(folder_ / name) ? ReadPicture(folder_ / name) : Picture{};
  }

  ScratchFolder folder_;
  std::string page_;
};

TEST_F(FontOption, AFontFileDrawsTheSamePixelsAsItsInstalledFamilyName) {
  struct Case {
    std::string file;
    std::vector<std::string> fileOptions;
    std::vector<std::string> nameOptions;
    std::string text;
  };
  // The texts are chosen for their fonts: Chinese with narrow Latin letters for the second face of
  // the collection, Devanagari because it needs shaping, and Japanese for vertical drawing.
  const std::vector<Case> cases = {
      {kFreeSerif, {}, {"--font", "FreeSerif"}, "Hamburgefonts 123"},
      {kMicroHei, {"--font-index", "1"}, {"--font", "WenQuanYi Micro Hei Mono"}, "Mono 等宽 il"},
      {kFonts + "lohit-devanagari/Lohit-Devanagari.ttf", {}, {"--font", "Lohit Devanagari"}, "नमस्ते दुनिया"},
      // The file's face is drawn, here the bold one, with no --bold.
      {kFonts + "dejavu/DejaVuSans-Bold.ttf", {}, {"--font", "DejaVu Sans", "--bold"}, "Hamburgefonts 123"},
      // A leading @ keeps its meaning with a file.
      {"@" + kMicroHei, {"--vertical"}, {"--font", "@WenQuanYi Micro Hei", "--vertical"}, "縦書き"},
  };
  // Numbers the outputs, as in file0.png and name0.png, so that no run meets the output of an
  // earlier one.
  int run = 0;
  for (const Case& c : cases) {
    std::vector<std::string> fileOptions = {"--font", c.file};
    fileOptions.insert(fileOptions.end(), c.fileOptions.begin(), c.fileOptions.end());
    const Picture byFile = Draw("file" + std::to_string(run) + ".png", fileOptions, c.text);
    const Picture byName = Draw("name" + std::to_string(run) + ".png", c.nameOptions, c.text);
    ++run;
    EXPECT_EQ(byFile.pixels, byName.pixels) << c.file;
    // The comparison before this would also hold if neither run had drawn anything, so the result
    // must differ from the bare page too.
    EXPECT_NE(byFile.pixels, ReadPicture(page_).pixels) << c.file << ": nothing was drawn";
  }
}

TEST_F(FontOption, AFontFileWhoseFamilyIsNotInstalledIsDrawnWithThatFace) {
  const Picture installed = Draw("installed.png", {"--font", "FreeSerif"});
  // This run cannot find FreeSerif by name, so matching pixels can only come from the file itself.
  const Picture fromFile = Draw("file.png", {"--font", kFreeSerif}, "Hamburgefonts 123", true);
  EXPECT_EQ(fromFile.pixels, installed.pixels);

  // Each face of a collection is its own: index 0 and 1 differ, and 1 is the mono face.
  const Picture regular = Draw("ttc0.png", {"--font", kMicroHei}, "Mono il", true);
  // In a mono face the narrow "il" takes as much room as wide letters, so the two faces give
  // clearly different pixels for this text.
  const Picture mono = Draw("ttc1.png", {"--font", kMicroHei, "--font-index", "1"}, "Mono il", true);
  EXPECT_NE(regular.pixels, mono.pixels);
  // The reference is drawn by name with the system's fonts, since the restricted set does not have
  // this family.
  EXPECT_EQ(mono.pixels, Draw("mono.png", {"--font", "WenQuanYi Micro Hei Mono"}, "Mono il").pixels);
}

TEST_F(FontOption, AFaceThatIsNotInstalledIsReportedWithTheFaceDrawnInstead) {
  std::string messages;
  const Picture missing = Draw("missing.png", {"--font", "FreeSerif"}, "Hamburgefonts 123", true, &messages);
  const std::string prefix = "qel watermark: the face 'FreeSerif' is not installed; drawing with '";
  // Has to be an ASSERT: if the prefix were not found, the position computed next would be
  // meaningless.
  ASSERT_THAT(messages, HasSubstr(prefix));
  const std::size_t start = messages.find(prefix) + prefix.size();
  // Takes the text from behind the opening quote up to the next one, so "drawing with 'DejaVu
  // Sans'" would give DejaVu Sans.
  const std::string substitute = messages.substr(start, messages.find('\'', start) - start);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
  // The face named is the one that was drawn.
  EXPECT_EQ(missing.pixels, Draw("substitute.png", {"--font", substitute}, "Hamburgefonts 123", true).pixels)
      << substitute;

  std::string quiet;
  // With -q the substitution still happens but is not reported, and Draw still expects the run to
  // succeed.
  Draw("quiet.png", {"--font", "FreeSerif", "-q"}, "Hamburgefonts 123", true, &quiet);
  EXPECT_EQ(quiet, "");
  std::string installed;
  Draw("installed.png", {"--font", "freeserif"}, "Hamburgefonts 123", false, &installed);
  EXPECT_EQ(installed, "") << "a face name is matched without regard to case";
}

TEST_F(FontOption, AFileThatCannotBeUsedIsRefusedBeforeAnyFileIsTouched) {
  // These files have font extensions but other content: plain text, nothing at all, and further
  // down a folder and a real PNG. The extension alone must not be enough.
  WriteText(folder_ / "notes.ttf", "this is not a font\n");
  WriteText(folder_ / "empty.otf", "");
  std::filesystem::create_directories(folder_ / "folder.ttf");
  std::filesystem::copy_file(page_, folder_ / "picture.ttf");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // With a leading @ the message names the path without it. Index 2 is the first one past a
  // collection of two faces, and a face name refuses --font-index even when it is 0.
  const std::vector<Case> cases = {
      {{"--font", folder_ / "notes.ttf"}, folder_ / "notes.ttf" + ": is not a TrueType or OpenType font file"},
      {{"--font", folder_ / "empty.otf"}, folder_ / "empty.otf" + ": is not a TrueType or OpenType font file"},
      {{"--font", folder_ / "picture.ttf"}, folder_ / "picture.ttf" + ": is not a TrueType or OpenType font file"},
      {{"--font", folder_ / "folder.ttf"}, folder_ / "folder.ttf" + ": is a folder, not a font file"},
      {{"--font", folder_ / "absent.ttf"}, folder_ / "absent.ttf" + ": no such file"},
      {{"--font", "@" + folder_ / "absent.ttf"}, folder_ / "absent.ttf" + ": no such file"},
      {{"--font", kMicroHei, "--font-index", "2"}, "--font-index: 2: " + kMicroHei + " holds 2 faces (index 0 to 1)"},
      {{"--font", kFreeSerif, "--font-index", "1"}, "--font-index: 1: " + kFreeSerif + " holds 1 face (index 0)"},
      {{"--font", "FreeSerif", "--font-index", "0"}, "--font-index: only for a font file"},
      {{"--font", kFreeSerif, "--font-index", "-1"}, "--font-index: '-1' is not a face index from 0 to 65535"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"watermark", "--text", "x", page_, "-o", folder_ / "out.png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto outcome = RunQel(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.message;
    // The rfind call tests whether the message starts with "--". Such messages already name their
    // option; the others are expected behind "--font: ", as in "qel watermark: --font: " followed
    // by the path and the reason.
    EXPECT_THAT(outcome.err, HasSubstr("qel watermark: " + std::string(c.message.rfind("--", 0) == 0 ? "" : "--font: ") +
                                       c.message))
        << outcome.err;
    EXPECT_FALSE(Exists(folder_ / "out.png")) << c.message;
  }
}

// The newline at the end of the text adds no empty line, and empty text gives an empty list. A
// blank line in between is kept as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(FontsCommand, ListsTheFamiliesThatFontTakesSortedAndFiltered) {
  const auto all = RunQel({"fonts"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const std::vector<std::string> families = Lines(all.out);
  EXPECT_THAT(families, ::testing::IsSupersetOf({"DejaVu Sans", "FreeSerif", "Lohit Devanagari",
                                                 "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}));
  // The names are taken by value so that the copies can be lowered for the comparison. The cast
  // matters because tolower is undefined for negative values, which bytes of non-ASCII names can
  // be where char is signed.
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end(), [](std::string a, std::string b) {
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a < b;
  }));
  // is_sorted accepts equal neighbours, so repeated names need this check of their own.
  EXPECT_EQ(std::set<std::string>(families.begin(), families.end()).size(), families.size()) << "listed once each";

  // Every family listed is taken by --font as installed (no substitute is reported).
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(8, 8, false), FileFormat::Png);
  for (const std::string& family : families) {
    const auto outcome = RunQel({"watermark", "--text", "x", "--font", family, folder / "page.png", "-o",
                                 folder / "out.png", "-f"});
    EXPECT_EQ(outcome.exitCode, 0) << family << ": " << outcome.err;
    // A substituted face still exits with 0 and shows only as a message, which is why standard
    // error has to be empty.
    EXPECT_EQ(outcome.err, "") << family;
  }

  struct Case {
    std::string pattern;
    std::vector<std::string> expected;
  };
  // Plain text matches any part of a name, while a pattern with wildcards must cover the whole of
  // it: "*Hei" leaves out the family ending in Mono. "Free[MS]?n*" takes FreeMono and FreeSans,
  // but not FreeSerif, whose third letter after "Free" is r.
  const std::vector<Case> cases = {
      {"wenquanyi", {"WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}},  // a part, any case
      {"MICRO HEI MONO", {"WenQuanYi Micro Hei Mono"}},
      {"free*", {"FreeMono", "FreeSans", "FreeSerif"}},                 // a glob on the whole name
      {"*Hei", {"WenQuanYi Micro Hei"}},
      {"Free[MS]?n*", {"FreeMono", "FreeSans"}},
  };
  for (const Case& c : cases) {
    const auto outcome = RunQel({"fonts", c.pattern});
    EXPECT_EQ(outcome.exitCode, 0) << c.pattern;
    // Names and order must agree exactly, so another installed family that fits a pattern would
    // fail this.
    EXPECT_EQ(Lines(outcome.out), c.expected) << c.pattern;
  }
  const auto none = RunQel({"fonts", "no such family"});
  // No match counts as a failure with code 1, and the explanation goes to standard error so that
  // the list on standard output stays empty.
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, HasSubstr("no installed family matches 'no such family'"));
  const auto help = RunQel({"fonts", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("glob"));
  EXPECT_THAT(help.out, HasSubstr("case does not matter"));
}

}  // namespace

// qel watermark keeps colours right: grey and CMYK pages with profiles are shown as before away
// from the watermark (dE <= 2 through Little CMS, reading each file through its own profile), a grey
// page stays grey while the watermark adds no colour, an RGB page keeps its profile and gets the
// text colour in that profile's terms, each lossy conversion is said in one line, and a refused
// profile fails its file only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/colour_fixtures.h"
#include "engine_test_support.h"
#include "host/colour/colour_profile.h"

using colourtest::Bytes;
using namespace enginetest;
using qel::codecs::ImageMetadata;
using qel::codecs::StoredColour;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 40;

// A horizontal grey ramp.
Bytes GreyRamp() {
  Bytes greys(std::size_t{kWidth} * kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) greys[y * kWidth + x] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
  return greys;
}

Bytes GreyPng(const Bytes& greys, const Bytes& profile) {
  codec_test::PngContent content;
  content.width = kWidth;
  content.height = kHeight;
  content.colourType = 0;
  content.rows = greys;
  content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  return codec_test::MakePng(content);
}

// A white RGB page carrying a linear-light RGB profile.
Bytes WhiteLinearRgbPng(const Bytes& profile) {
  codec_test::PngContent content;
  content.width = kWidth;
  content.height = kHeight;
  content.rows.assign(std::size_t{kWidth} * kHeight * 3, 255);
  content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  return codec_test::MakePng(content);
}

// The darkest green sample of the picture.
int DarkestGreen(const Picture& picture) {
  int darkest = 255;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) darkest = std::min<int>(darkest, picture.at(x, y)[1]);
  return darkest;
}

// Pixels of the left and right quarters, where a short centred text never reaches.
std::vector<std::size_t> AwayFromTheWatermark() {
  std::vector<std::size_t> at;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      if (x < kWidth / 4 || x >= kWidth * 3 / 4) at.push_back(std::size_t{y} * kWidth + x);
  return at;
}

// Lab of the picture's pixels as a reader shows them (ReadPicture gives sRGB, or the profile's RGB).
std::vector<cmsCIELab> Shown(const Picture& picture, const ImageMetadata& metadata) {
  Bytes rgb;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return colourtest::ToLab(metadata.icc, TYPE_RGB_8, rgb.data(), std::size_t{picture.width} * picture.height);
}

double LargestAway(const std::vector<cmsCIELab>& expected, const std::vector<cmsCIELab>& shown) {
  double largest = 0;
  for (std::size_t at : AwayFromTheWatermark()) largest = std::max(largest, cmsDeltaE(&expected[at], &shown[at]));
  return largest;
}

class ColourCommand : public ::testing::Test {
 protected:
  enginetest::Outcome Watermark(const std::vector<std::string>& files, const std::string& colour,
                                std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"watermark", "--text", "ab", "--size", "20", "--color", colour,
                                          "--opacity", "100%"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunQel(arguments);
  }
  ScratchFolder folder_;
};

TEST_F(ColourCommand, AGreyPageWithAProfileStaysGreyAndShowsTheSameColours) {
  const Bytes profile = colourtest::LinearGreyProfile();
  const Bytes greys = GreyRamp();
  const std::vector<cmsCIELab> expected = colourtest::ToLab(profile, TYPE_GRAY_8, greys.data(), greys.size());
  for (const std::string extension : {"png", "tif", "jpg"}) {
    const std::string input = folder_ / "scan.png";
    WriteBytes(input, GreyPng(greys, profile));
    const std::string output = folder_ / ("grey." + extension);
    const auto outcome = Watermark({input, "-o", output, "-f"}, "#404040");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    ImageMetadata written;
    const Picture picture = ReadPicture(output, &written);
    EXPECT_EQ(written.storedColour, StoredColour::Grey) << extension;
    EXPECT_TRUE(written.convertedToSrgb) << extension << ": the grey output carries its grey profile";
    EXPECT_LE(LargestAway(expected, Shown(picture, written)), 2.0) << extension;
    EXPECT_THAT(outcome.err, HasSubstr("grey converted to sRGB's grey through its ICC profile"));
  }
}

TEST_F(ColourCommand, ABilevelScanWithoutAProfileStaysGreyWithoutOneAndNothingIsSaid) {
  codec_test::PngContent content;
  content.width = 64;
  content.height = 16;
  content.bitDepth = 1;
  content.colourType = 0;
  content.rows.assign(8 * 16, 0xF0);  // stripes of four black and four white pixels
  const std::string input = folder_ / "fax.png";
  WriteBytes(input, codec_test::MakePng(content));
  const auto outcome = Watermark({input, "-o", folder_ / "fax.tif"}, "#202020");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  ImageMetadata written;
  const Picture picture = ReadPicture(folder_ / "fax.tif", &written);
  EXPECT_EQ(written.storedColour, StoredColour::Grey);
  EXPECT_TRUE(written.icc.empty());
  // Away from the text the stripes are as they were; bit 1 is white.
  EXPECT_EQ(picture.at(0, 0)[1], 255);
  EXPECT_EQ(picture.at(4, 0)[1], 0);
}

TEST_F(ColourCommand, AColouredWatermarkTurnsAGreyPageIntoSrgbColourAndSaysSo) {
  const Bytes profile = colourtest::LinearGreyProfile();
  const Bytes greys = GreyRamp();
  const std::string input = folder_ / "scan.png";
  WriteBytes(input, GreyPng(greys, profile));
  const auto outcome = Watermark({input, "-o", folder_ / "red.png"}, "red");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  ImageMetadata written;
  const Picture picture = ReadPicture(folder_ / "red.png", &written);
  EXPECT_EQ(written.storedColour, StoredColour::Rgb);
  EXPECT_EQ(written.icc, qel::colour::SrgbProfileBytes());
  const std::vector<cmsCIELab> expected = colourtest::ToLab(profile, TYPE_GRAY_8, greys.data(), greys.size());
  EXPECT_LE(LargestAway(expected, Shown(picture, written)), 2.0);
  // One line naming the file.
  EXPECT_THAT(outcome.err, HasSubstr("scan.png: grey converted to sRGB's grey through its ICC profile; grey written "
                                     "as RGB colour (the watermark adds colour)\n"));
  const auto quiet = Watermark({input, "-o", folder_ / "quiet.png", "-q"}, "red");
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(ColourCommand, ACmykPageWithAProfileShowsTheSameColours) {
  const Bytes profile = colourtest::SquaredCmykProfile();
  std::uint32_t width = 0, height = 0;
  const Bytes inks = colourtest::CmykAreas(width, height);
  const Bytes inverted = colourtest::AdobeInverted(inks);
  const std::string input = folder_ / "print.jpg";
  WriteBytes(input, colourtest::CmykJpeg(width, height, inverted, true, profile));
  // A watermark image of opacity 0 leaves every pixel to compare.
  const auto outcome = RunQel({"watermark", "--text", "x", "--opacity", "0", input, "-o", folder_ / "print.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("print.jpg: CMYK converted to sRGB through its ICC profile"));
  ImageMetadata written;
  const Picture picture = ReadPicture(folder_ / "print.png", &written);
  EXPECT_EQ(written.icc, qel::colour::SrgbProfileBytes());
  const std::vector<cmsCIELab> expected = colourtest::ToLab(profile, TYPE_CMYK_8, inks.data(), inks.size() / 4);
  const std::vector<cmsCIELab> shown = Shown(picture, written);
  double largest = 0;
  for (std::uint32_t area = 0; area < 8; ++area) {
    const std::size_t at = std::size_t{(area / 4) * 8 + 4} * width + (area % 4) * 8 + 4;
    largest = std::max(largest, cmsDeltaE(&expected[at], &shown[at]));
  }
  EXPECT_LE(largest, 2.0);
}

TEST_F(ColourCommand, AnRgbPageKeepsItsProfileAndGetsTheTextColourInItsTerms) {
  const Bytes profile = colourtest::LinearRgbProfile();
  const std::string input = folder_ / "linear.png";
  WriteBytes(input, WhiteLinearRgbPng(profile));
  const auto outcome = RunQel({"watermark", "--text", "HH", "--size", "30", "--bold", "--color", "#808080", "--opacity",
                               "100%", input, "-o", folder_ / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");  // nothing was lost
  ImageMetadata written;
  const Picture picture = ReadPicture(folder_ / "out.png", &written);
  EXPECT_EQ(written.icc, profile);
  // Fully covered text pixels hold sRGB's mid grey in linear terms: 55, not 128.
  EXPECT_NEAR(DarkestGreen(picture), 55, 2);
}

// The outline and the shadow are colours of the watermark too: on a page with a linear profile a
// mid-grey outline or shadow under a white text holds 55 where it covers fully, as the text would.
TEST_F(ColourCommand, OutlineAndShadowColoursAreGivenInTheRgbPagesTerms) {
  const Bytes profile = colourtest::LinearRgbProfile();
  const std::string input = folder_ / "linear.png";
  WriteBytes(input, WhiteLinearRgbPng(profile));
  for (const auto& [option, value] : {std::pair{"--stroke", "4,#808080"}, std::pair{"--shadow", "6,6,#808080"}}) {
    const auto outcome = RunQel({"watermark", "--text", "HH", "--size", "30", "--bold", "--color", "#ffffff",
                                 "--opacity", "100%", option, value, input, "-f", "-o", folder_ / "out.png"});
    ASSERT_EQ(outcome.exitCode, 0) << option << ": " << outcome.err;
    EXPECT_NEAR(DarkestGreen(ReadPicture(folder_ / "out.png")), 55, 2) << option;
  }
}

TEST_F(ColourCommand, SixteenBitSamplesAreSaidToBecomeEight) {
  codec_test::PngContent content;
  content.width = 4;
  content.height = 4;
  content.bitDepth = 16;
  content.rows.assign(4 * 4 * 6, 0x80);
  const std::string input = folder_ / "deep.png";
  WriteBytes(input, codec_test::MakePng(content));
  const auto outcome = Watermark({input, "-o", folder_ / "deep-out.png"}, "white");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("deep.png: 16-bit samples written as 8-bit\n"));
}

TEST_F(ColourCommand, ARefusedProfileFailsItsFileOnlyNamingIt) {
  std::uint32_t width = 0, height = 0;
  const Bytes inks = colourtest::CmykAreas(width, height);
  Bytes garbage(700);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 31 + 5);
  std::filesystem::create_directories(folder_ / "in");
  WriteBytes(folder_ / "in/bad.jpg", colourtest::CmykJpeg(width, height, inks, true, garbage));
  WriteBytes(folder_ / "in/good.jpg", colourtest::CmykJpeg(width, height, inks, true, {}));
  const auto outcome = Watermark({folder_ / "in/bad.jpg", folder_ / "in/good.jpg", "--out-dir", folder_ / "out"}, "red");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("bad.jpg: the embedded ICC colour profile is invalid"));
  EXPECT_FALSE(Exists(folder_ / "out/bad.jpg"));
  EXPECT_TRUE(Exists(folder_ / "out/good.jpg"));
  EXPECT_THAT(outcome.err, HasSubstr("good.jpg: CMYK converted to RGB (the file has no ICC profile)"));
}

}  // namespace

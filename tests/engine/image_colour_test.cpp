// The watermark image keeps its colours on a page with a profile of its own: its pixels (sRGB, or
// in the image's own profile) are drawn in the page's profile's terms, so that a colour-managed
// reader shows the image's colours (dE <= 2 through Little CMS), whether the page is drawn in
// bands or whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/colour_fixtures.h"
#include "engine_test_support.h"

using colourtest::Bytes;
using namespace enginetest;
using qel::codecs::ImageMetadata;

namespace {

constexpr std::uint32_t kPageWidth = 160, kPageHeight = 40;
constexpr std::uint8_t kLogoRgb[3] = {200, 40, 60};

std::string PngWithProfile(const ScratchFolder& folder, const std::string& name, std::uint32_t width,
                           std::uint32_t height, const std::uint8_t rgb[3], const Bytes& profile) {
  codec_test::PngContent content;
  content.width = width;
  content.height = height;
  content.rows.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < content.rows.size(); ++i) content.rows[i] = rgb[i % 3];
  if (!profile.empty()) content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  const std::string path = folder / name;
  WriteBytes(path, codec_test::MakePng(content));
  return path;
}

// Lab of the middle of the written page (where the 20x10 logo lies), read through its profile.
std::vector<cmsCIELab> ShownAtTheLogo(const std::string& path) {
  ImageMetadata metadata;
  const Picture picture = ReadPicture(path, &metadata);
  Bytes rgb;
  for (std::uint32_t y = 17; y < 23; ++y)
    for (std::uint32_t x = 74; x < 86; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return colourtest::ToLab(metadata.icc, TYPE_RGB_8, rgb.data(), rgb.size() / 3);
}

std::vector<cmsCIELab> Expected(const Bytes& logoProfile, std::size_t count) {
  const Bytes rgb(kLogoRgb, kLogoRgb + 3);
  return std::vector<cmsCIELab>(count, colourtest::ToLab(logoProfile, TYPE_RGB_8, rgb.data(), 1)[0]);
}

TEST(ImageColour, AnSrgbImageOnAPageWithItsOwnProfileShowsItsColoursBandedOrWhole) {
  ScratchFolder folder;
  const std::uint8_t white[3] = {255, 255, 255};
  const std::string page = PngWithProfile(folder, "page.png", kPageWidth, kPageHeight, white,
                                          colourtest::LinearRgbProfile());
  const std::string logo = PngWithProfile(folder, "logo.png", 20, 10, kLogoRgb, {});
  // Banded (a PNG page goes by rows), and whole (a page picked with --page is drawn whole).
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--page", "1"}}) {
    std::vector<std::string> arguments = {"watermark", "--image", logo, "--opacity", "100%", page, "-o",
                                          folder / "out.png", "--force"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Outcome outcome = RunQel(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::vector<cmsCIELab> shown = ShownAtTheLogo(folder / "out.png");
    EXPECT_LE(colourtest::LargestDifference(Expected({}, shown.size()), shown), 2.0)
        << (extra.empty() ? "banded" : "whole");
  }
}

TEST(ImageColour, AnImageWithItsOwnProfileIsShownThroughItOnAnyPage) {
  ScratchFolder folder;
  const Bytes linear = colourtest::LinearRgbProfile();
  const std::string logo = PngWithProfile(folder, "logo.png", 20, 10, kLogoRgb, linear);
  const std::uint8_t white[3] = {255, 255, 255};
  struct Case {
    const char* name;
    Bytes pageProfile;
  };
  const Case cases[] = {{"untagged.png", {}}, {"linear.png", linear}};
  for (const Case& test : cases) {
    const std::string page = PngWithProfile(folder, test.name, kPageWidth, kPageHeight, white, test.pageProfile);
    const Outcome outcome =
        RunQel({"watermark", "--image", logo, "--opacity", "100%", page, "-o", folder / "out.png", "--force"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::vector<cmsCIELab> shown = ShownAtTheLogo(folder / "out.png");
    EXPECT_LE(colourtest::LargestDifference(Expected(linear, shown.size()), shown), 2.0) << test.name;
  }
}

}  // namespace

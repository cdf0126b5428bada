// qel watermark's image: where it lands, how --angle and --image-angle turn it, and its second
// pass over a crop of the page matching a whole-page pass.
#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST_F(WatermarkCommand, TheImageLandsCentredAtFullOpacityAndNowhereElse) {
  const Picture page = Pattern(10, 6, false);
  const std::string input = folder_ / "page.png";
  WritePicture(input, page, FileFormat::Png);
  const auto outcome = Watermark({"--image", logo_, "--opacity", "100%", input, "-o", folder_ / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const Picture out = ReadPicture(folder_ / "out.png");
  const std::vector<std::uint8_t> logoColour = {10, 200, 30};
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) {
      const bool covered = x >= 3 && x < 7 && y >= 2 && y < 4;
      const std::uint8_t* expected = covered ? logoColour.data() : page.at(x, y);
      EXPECT_TRUE(std::equal(expected, expected + 3, out.at(x, y))) << x << "," << y;
    }
}

// With --image-opacity the image is drawn in a second pass over the text; that pass works on the
// part of the page the image covers. The file must equal two whole-page passes made by a script.
TEST(WatermarkTwoPasses, TheImagePassOnACropEqualsAWholePagePass) {
  ScratchFolder folder;
  WriteText(folder / "two_passes.lua",
            "function watermark(page, params, info)\n"
            "  local text = Watermark({'IM', page}, {'SW', 'Two passes'}, {'SF', 'DejaVu Sans'}, {'SZ', 12},\n"
            "                         {'NC', 0xFFFFFF}, {'AL', 0.35}, {'AS', 2}, {'AV', -45})\n"
            "  return Watermark({'IM', text}, {'WF', info.logo or os.getenv('LOGO')}, {'AL', 0.5}, {'IA', -45})\n"
            "end\n");
  struct Case {
    std::uint32_t pageWidth, pageHeight, logoWidth, logoHeight;
  };
  for (const Case& c : {Case{101, 77, 10, 5}, Case{100, 80, 10, 6}, Case{64, 64, 7, 30}, Case{40, 30, 36, 10}}) {
    const std::string name = std::to_string(c.pageWidth) + "x" + std::to_string(c.pageHeight);
    WritePicture(folder / (name + ".png"), Pattern(c.pageWidth, c.pageHeight, false), FileFormat::Png);
    const std::string logo = folder / (name + "-logo.png");
    WritePicture(logo, Pattern(c.logoWidth, c.logoHeight, true, 7), FileFormat::Png);
    const auto command = RunQel({"watermark", "--text", "Two passes", "--size", "12", "--dpi", "96", "--color", "white",
                                 "--opacity", "35%", "--angle", "45", "--image", logo, "--image-opacity", "50%",
                                 folder / (name + ".png"), "-o", folder / (name + "-command.png")});
    ASSERT_EQ(command.exitCode, 0) << name << ": " << command.err;
    const auto script = RunQel({"watermark", "--script", folder / "two_passes.lua", "--dpi", "96",
                                folder / (name + ".png"), "-o", folder / (name + "-script.png")},
                               {"LOGO=" + logo});
    ASSERT_EQ(script.exitCode, 0) << name << ": " << script.err;
    EXPECT_EQ(MaxDifference(ReadPicture(folder / (name + "-command.png")), ReadPicture(folder / (name + "-script.png"))), 0)
        << name;
  }
}

// --angle turns the image counter-clockwise with the text, --image-angle 0 keeps it as it was
// without an angle, and --image-angle turns it alone.
TEST(WatermarkImageAngle, AngleTurnsTheImageCounterClockwise) {
  ScratchFolder folder;
  Picture white{120, 80, false, std::vector<std::uint8_t>(120 * 80 * 3, 255)};
  WritePicture(folder / "page.png", white, FileFormat::Png);
  Picture bar{60, 8, false, {}};
  for (int i = 0; i < 60 * 8; ++i) bar.pixels.insert(bar.pixels.end(), {0, 0, 200});  // blue
  WritePicture(folder / "bar.png", bar, FileFormat::Png);
  auto draw = [&](const std::vector<std::string>& extra, const std::string& name) {
    std::vector<std::string> arguments = {"watermark", "--image", folder / "bar.png", "--opacity", "100%"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {folder / "page.png", "-o", folder / name, "--force"});
    const auto outcome = RunQel(arguments);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    return ReadPicture(folder / name);
  };
  // The lowest inked row (red below half) in a column.
  auto lowest = [](const Picture& picture, std::uint32_t x) {
    int row = -1;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      if (picture.at(x, y)[0] < 128) row = static_cast<int>(y);
    }
    return row;
  };
  const Picture upright = draw({}, "upright.png");
  EXPECT_EQ(MaxDifference(draw({"--angle", "30", "--image-angle", "0"}, "kept.png"), upright), 0);
  ASSERT_EQ(lowest(upright, 35), 43);
  EXPECT_EQ(lowest(upright, 85), 43);
  for (const auto& turn : {std::vector<std::string>{"--angle", "30"}, std::vector<std::string>{"--image-angle", "30"}}) {
    const Picture turned = draw(turn, "turned.png");
    // Counter-clockwise: the bar rises to the right; its lower edge 50 columns on is 50 tan 30 = 29 rows higher.
    EXPECT_NEAR(lowest(turned, 35) - lowest(turned, 85), 29, 3) << turn[0];
  }
}

// The second pass of an image that is placed in a corner, turned, or both, lands where one
// whole-page pass puts it, not where a crop about the page's centre would.
TEST(WatermarkTwoPasses, APlacedImageKeepsItsPlace) {
  ScratchFolder folder;
  WriteText(folder / "placed.lua",
            "function watermark(page, params, info)\n"
            "  local text = Watermark({'IM', page}, {'SW', 'Two'}, {'SF', 'DejaVu Sans'}, {'SZ', 10}, {'NC', 0xFFFFFF},\n"
            "                         {'AL', 0.35}, {'GR', 'southeast'}, {'MG', 3})\n"
            "  return Watermark({'IM', text}, {'WF', os.getenv('LOGO')}, {'AL', 0.5}, {'GR', 'southeast'}, {'MG', 3},\n"
            "                   {'IA', tonumber(os.getenv('TURN'))})\n"
            "end\n");
  // A BMP page is drawn whole, not band by band, so that the second pass takes the crop's road.
  WritePicture(folder / "page.bmp", Pattern(120, 90, false), FileFormat::Bmp);
  const std::string logo = folder / "logo.png";
  WritePicture(logo, Pattern(16, 10, true, 7), FileFormat::Png);
  for (const char* turn : {"0", "-30"}) {
    const auto command = RunQel({"watermark", "--text", "Two", "--size", "10", "--dpi", "96", "--color", "white",
                                 "--opacity", "35%", "--image", logo, "--image-opacity", "50%", "--image-angle",
                                 std::string(turn).substr(turn[0] == '-' ? 1 : 0), "--gravity", "southeast", "--margin",
                                 "3", folder / "page.bmp", "-o", folder / "command.png", "-f"});
    ASSERT_EQ(command.exitCode, 0) << turn << ": " << command.err;
    const auto script = RunQel({"watermark", "--script", folder / "placed.lua", "--dpi", "96", folder / "page.bmp",
                                "-o", folder / "script.png", "-f"},
                               {"LOGO=" + logo, std::string("TURN=") + turn});
    ASSERT_EQ(script.exitCode, 0) << turn << ": " << script.err;
    EXPECT_EQ(MaxDifference(ReadPicture(folder / "command.png"), ReadPicture(folder / "script.png")), 0) << turn;
  }
}

}  // namespace

// qel watermark --script: the user's function decides each file's marks, and a script that
// refuses, defines nothing or raises fails that file with its reason.
#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Passes four Lua outcomes through qel watermark --script: marks drawn, a refusal with a reason,
// no function defined and an error raised. A script without the function ends with exit code 2,
// like a bad option, while a refusal or an error fails the file with exit code 1.
TEST_F(WatermarkCommand, ScriptOptionRunsTheUsersFunction) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(10, 6, false), FileFormat::Png);
  WriteText(folder_ / "mark.lua",
            "function watermark(page, params, info)\n"
            "  assert(params[1][1] == 'IM' and params[1][2] == page)\n"
            "  if info.input:find('refuse') then return nil, 'refused by the script' end\n"
            "  local result = Watermark(unpack(params))\n"
            "  return result\n"
            "end\n");
  const auto outcome = Watermark({"--script", folder_ / "mark.lua", "--image", logo_, "--opacity", "1", input, "-o",
                                  folder_ / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Reads a pixel near the middle of the 10 x 6 page, to show that the mark was really drawn and
  // not just that the script ran.
  EXPECT_EQ(ReadPicture(folder_ / "out.png").at(4, 2)[1], 200);

  // The same picture under another name, so only the script's test of info.input can cause the
  // refusal.
  std::filesystem::copy_file(input, folder_ / "refuse.png");
  const auto refused = Watermark({"--script", folder_ / "mark.lua", folder_ / "refuse.png", "-o", folder_ / "r.png"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("refuse.png: refused by the script"));

  WriteText(folder_ / "empty.lua", "-- defines nothing\n");
  const auto empty = Watermark({"--script", folder_ / "empty.lua", input, "-o", folder_ / "e.png"});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_THAT(empty.err, HasSubstr("defines no function watermark"));

  WriteText(folder_ / "raises.lua", "function watermark(page) error('inside the script') end\n");
  const auto raises = Watermark({"--script", folder_ / "raises.lua", input, "-o", folder_ / "x.png"});
  EXPECT_EQ(raises.exitCode, 1);
  EXPECT_THAT(raises.err, HasSubstr("inside the script"));
  // An error in the script must leave no output file behind.
  EXPECT_FALSE(Exists(folder_ / "x.png"));
}

}  // namespace

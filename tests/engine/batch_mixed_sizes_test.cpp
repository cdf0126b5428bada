// One worker writes JPEG pages of several sizes one after the other, large enough for the strip
// encoder, which keeps its buffers from page to page: every output equals the same file drawn by
// a qel of its own, and a broken file among them fails alone, named, with nothing left of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

TEST(BatchOfMixedSizes, EachPageEqualsItsOwnRunAndABrokenFileFailsAlone) {
  ScratchFolder folder;
  const std::string in = folder / "in";
  std::filesystem::create_directories(in);
  const std::string logo = folder / "logo.png";
  WritePicture(logo, Pattern(60, 30, true, 3), FileFormat::Png);
  // Over two megapixels each, in widths and heights that differ; the smallest comes after the
  // largest, so that it takes the larger buffers the largest left.
  struct Page {
    const char* name;
    std::uint32_t width, height;
  };
  const Page pages[] = {{"a.jpg", 2400, 1000}, {"b.jpg", 1500, 1700}, {"d.jpg", 2600, 1200}, {"e.jpg", 1450, 1400}};
  for (std::size_t i = 0; i < std::size(pages); ++i)
    WritePicture(in + "/" + pages[i].name, Pattern(pages[i].width, pages[i].height, false, static_cast<unsigned>(i + 1)),
                 FileFormat::Jpeg);
  WriteText(in + "/c.jpg", ReadText(in + "/a.jpg").substr(0, 4000));  // cut short

  const std::vector<std::string> mark = {"--text", "MIXED", "--size", "90", "--angle", "30", "--image", logo,
                                         "--image-opacity", "50%", "-q", "--threads", "4"};
  std::vector<std::string> batch = {"watermark", "-j", "1", "--out-dir", folder / "out", in};
  batch.insert(batch.end(), mark.begin(), mark.end());
  const Outcome outcome = RunQel(batch);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("c.jpg: "));
  EXPECT_FALSE(Exists(folder / "out/c.jpg"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".qel-"), std::string::npos) << entry.path();

  for (const Page& page : pages) {
    std::vector<std::string> alone = {"watermark", "-o", folder / (std::string("alone-") + page.name),
                                      in + "/" + page.name};
    alone.insert(alone.end(), mark.begin(), mark.end());
    const Outcome single = RunQel(alone);
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(ReadText(folder / "out/" + page.name), ReadText(folder / (std::string("alone-") + page.name)))
        << page.name;
  }
}

}  // namespace

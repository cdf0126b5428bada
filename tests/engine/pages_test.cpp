// Documents and animations through qel watermark: every page or frame is drawn and written, and
// an output that cannot hold them all is refused whole rather than cut down to the first page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "page_fixtures.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

namespace {

Picture Solid(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  Picture picture{width, height, false, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {b, g, r});
  return picture;
}

std::vector<TiffPage> ThreePages() {
  return {{Solid(64, 48, 200, 10, 10), 72, 1}, {Solid(80, 40, 10, 200, 10), 150, 5}, {Solid(32, 96, 10, 10, 200), 300, 8}};
}

std::vector<GifFrame> FourFrames() {
  std::vector<GifFrame> frames;
  for (std::uint8_t i = 0; i < 4; ++i) frames.push_back(GifFrame{0, 0, 60, 40, i, 10 * (i + 1), 1, -1});
  return frames;
}

TEST(Pages, AnOutputThatHoldsOnePageIsRefusedAndTheBatchGoesOn) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteTiffPages(folder / "document.tif", ThreePages()));
  ASSERT_TRUE(WriteGifFrames(folder / "animation.gif", 60, 40, FourFrames()));
  WritePicture(folder / "single.png", Solid(40, 30, 1, 2, 3), FileFormat::Png);
  const Outcome outcome = RunQel({"watermark", "--text", "X", "--format", "png", folder / "document.tif",
                                  folder / "animation.gif", folder / "single.png", "--out-dir", folder / "out"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("document.tif: it has 3 pages"));
  EXPECT_THAT(outcome.err, HasSubstr("animation.gif: it has 4 frames"));
  EXPECT_FALSE(Exists(folder / "out/document.png"));
  EXPECT_FALSE(Exists(folder / "out/animation.png"));
  EXPECT_TRUE(Exists(folder / "out/single.png"));
}

TEST(Pages, InPlaceLeavesADocumentWhole) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteGifFrames(folder / "animation.gif", 60, 40, FourFrames()));
  const std::string before = ReadText(folder / "animation.gif");
  const Outcome outcome = RunQel({"watermark", "--text", "X", "--in-place", folder / "animation.gif"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_EQ(ReadText(folder / "animation.gif"), before);
}

}  // namespace

// Several marks through the real command: each lands where it would alone and the later one is drawn
// over the earlier, as two runs one after the other would; a mark entirely off the page draws
// nothing, and -v says which mark that was, once a page, on the banded and the whole-page paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class SeveralMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePicture(folder_ / "page.png", Pattern(400, 300, false, 7), FileFormat::Png);
    WritePicture(folder_ / "red.png", Solid(40, 20, 20, 20, 220), FileFormat::Png);
    WritePicture(folder_ / "blue.png", Solid(30, 30, 220, 40, 20), FileFormat::Png);
  }
  Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "watermark");
    arguments.push_back("-f");
    return RunQel(arguments, {}, folder_.path());
  }
  std::string Path(const std::string& name) const { return folder_ / name; }
  ScratchFolder folder_;
};

bool SamePixel(const Picture& a, const Picture& b, std::uint32_t x, std::uint32_t y) {
  return std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
}

const char* kCornerText = "text=Ada 1815;gravity=southeast;margin=6;size=9%;color=white;opacity=80%";
const char* kCornerImage = "image=red.png;gravity=northwest;margin=10;image-scale=1.5;opacity=100%";

TEST_F(SeveralMarks, EachMarkLandsWhereItWouldAloneInOnePass) {
  ASSERT_EQ(Watermark({"--mark", kCornerText, "page.png", "-o", "text.png"}).exitCode, 0);
  ASSERT_EQ(Watermark({"--mark", kCornerImage, "page.png", "-o", "image.png"}).exitCode, 0);
  const auto both = Watermark({"--mark", kCornerText, "--mark", kCornerImage, "page.png", "-o", "both.png"});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  // The second mark drawn on the first one's result, by a second run.
  ASSERT_EQ(Watermark({"--mark", kCornerImage, "text.png", "-o", "then.png"}).exitCode, 0);

  const Picture page = ReadPicture(Path("page.png"));
  const Picture text = ReadPicture(Path("text.png"));
  const Picture image = ReadPicture(Path("image.png"));
  const Picture drawn = ReadPicture(Path("both.png"));
  EXPECT_EQ(drawn.pixels, ReadPicture(Path("then.png")).pixels);
  std::size_t textPixels = 0, imagePixels = 0;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const bool byText = !SamePixel(text, page, x, y);
      const bool byImage = !SamePixel(image, page, x, y);
      ASSERT_FALSE(byText && byImage) << "the marks overlap at " << x << "," << y;
      const Picture& expected = byText ? text : byImage ? image : page;
      ASSERT_TRUE(SamePixel(drawn, expected, x, y)) << x << "," << y;
      textPixels += byText;
      imagePixels += byImage;
    }
  }
  EXPECT_EQ(imagePixels, 60u * 30u);  // 40 x 20 scaled by 1.5, opaque
  EXPECT_GT(textPixels, 500u);
  // In their corners: the image covers (10, 10) to (69, 39), the text's ink the bottom right.
  EXPECT_EQ(image.at(30, 20)[2], 220);
  EXPECT_EQ(image.at(60, 32)[2], 220);
  EXPECT_TRUE(SamePixel(image, page, 9, 10) && SamePixel(image, page, 70, 39) && SamePixel(image, page, 69, 40));
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x)
      if (!SamePixel(text, page, x, y)) {
        ASSERT_TRUE(x > 200 && y > 200 && x < 394 && y < 294) << x << "," << y;
      }
}

// The image at an opacity of its own is drawn in a pass after the text: placed, it lands in its
// corner on a whole page as in bands.
TEST_F(SeveralMarks, AnImageInAPassOfItsOwnKeepsItsPlace) {
  for (const char* output : {"own-pass.png", "own-pass.bmp"}) {
    const auto drawn = Watermark({"--text", "T", "--opacity", "0.3", "--image", "red.png", "--image-opacity", "1",
                                  "--gravity", "southeast", "page.png", "-o", output});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  }
  const Picture banded = ReadPicture(Path("own-pass.png"));
  EXPECT_EQ(banded.pixels, ReadPicture(Path("own-pass.bmp")).pixels);
  EXPECT_EQ(banded.at(360, 280)[2], 220);
  EXPECT_EQ(banded.at(399, 299)[2], 220);
}

TEST_F(SeveralMarks, TheLaterMarkIsDrawnOverTheEarlier) {
  const std::string red = "image=red.png;opacity=1";
  const std::string blue = "image=blue.png;opacity=1";
  ASSERT_EQ(Watermark({"--mark", red, "--mark", blue, "page.png", "-o", "blue-on-top.png"}).exitCode, 0);
  ASSERT_EQ(Watermark({"--mark", blue, "--mark", red, "page.png", "-o", "red-on-top.png"}).exitCode, 0);
  // Both are centred: the middle pixel is the later one's colour.
  const Picture blueOnTop = ReadPicture(Path("blue-on-top.png"));
  const Picture redOnTop = ReadPicture(Path("red-on-top.png"));
  EXPECT_EQ(std::vector<int>(blueOnTop.at(200, 150), blueOnTop.at(200, 150) + 3), (std::vector<int>{220, 40, 20}));
  EXPECT_EQ(std::vector<int>(redOnTop.at(200, 150), redOnTop.at(200, 150) + 3), (std::vector<int>{20, 20, 220}));

  // The command's own --image is drawn first, a file's marks next, each --mark last.
  WriteText(Path("marks.json"), R"([{"image": "blue.png", "opacity": 1}])");
  ASSERT_EQ(Watermark({"--mark", red, "--marks", "marks.json", "--image", "blue.png", "--opacity", "1", "page.png",
                       "-o", "ordered.png"}).exitCode,
            0);
  EXPECT_EQ(ReadPicture(Path("ordered.png")).pixels, ReadPicture(Path("red-on-top.png")).pixels);
}

TEST_F(SeveralMarks, AMarkOffThePageDrawsNothingAndVerboseNamesIt) {
  const std::string offText = "text=Lost;gravity=southeast;offset=2000,0";
  const std::string offImage = "image=red.png;gravity=northwest;offset=-500,-500";
  for (const char* format : {"png", "bmp"}) {  // in bands, and as a whole page
    const std::string output = std::string("off.") + format;
    const auto quiet = Watermark({"--mark", offText, "--mark", offImage, "--text", "Kept", "page.png", "-o", output});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_THAT(quiet.err, Not(HasSubstr("off the page")));
    const auto verbose =
        Watermark({"-v", "--mark", offText, "--mark", offImage, "--text", "Kept", "page.png", "-o", output});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    const std::string textLine = "page.png: --mark 1: the text 'Lost' lies entirely off the page; nothing of it is drawn";
    const std::string imageLine = "page.png: --mark 2: the image red.png lies entirely off the page";
    EXPECT_THAT(verbose.err, HasSubstr(textLine)) << format;
    EXPECT_THAT(verbose.err, HasSubstr(imageLine)) << format;
    EXPECT_EQ(verbose.err.find(textLine), verbose.err.rfind(textLine)) << "said more than once: " << verbose.err;
    EXPECT_THAT(verbose.err, Not(HasSubstr("INFO")));
    EXPECT_THAT(verbose.err, Not(HasSubstr("Kept")));  // the mark on the page is not named
  }
  // What is drawn is the page with the mark that is on it.
  ASSERT_EQ(Watermark({"--text", "Kept", "page.png", "-o", "kept.png"}).exitCode, 0);
  EXPECT_EQ(ReadPicture(Path("off.png")).pixels, ReadPicture(Path("kept.png")).pixels);
}

// The marks files the README shows, in TOML and in JSON, draw the same page.
TEST(MarksFiles, TheExamplesInTomlAndJsonDrawTheSamePage) {
  ScratchFolder folder;
  for (const char* kind : {"toml", "json"}) {
    const auto drawn = RunQel({"watermark", "--marks", std::string("examples/marks.") + kind, "samples/page.png", "-o",
                               folder / (std::string(kind) + ".png")},
                              {}, QEL_SOURCE_DIR);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  }
  const Picture toml = ReadPicture(folder / "toml.png");
  EXPECT_EQ(toml.pixels, ReadPicture(folder / "json.png").pixels);
  EXPECT_NE(toml.pixels, ReadPicture(std::string(QEL_SOURCE_DIR) + "/samples/page.png").pixels);
}

}  // namespace

// Documents and animations through qel watermark: every page or frame is drawn and written, and
// an output that cannot hold them all is refused whole rather than cut down to the first page.
// The watermark is a small image of one colour at full opacity, so that where it lands is exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/colour_fixtures.h"
#include "engine_test_support.h"
#include "page_fixtures.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The same order as the arguments of Solid, so the entries can be handed to it one by one.
const std::vector<std::uint8_t> kMark = {10, 200, 30};  // the logo's blue, green, red

// Compares as many bytes as bgr holds, three in these tests, so alpha is not looked at and has to
// be checked apart. The match is exact, with no tolerance for lossy formats.
bool Is(const Picture& picture, std::uint32_t x, std::uint32_t y, const std::vector<std::uint8_t>& bgr) {
  const std::uint8_t* pixel = picture.at(x, y);
  return std::equal(bgr.begin(), bgr.end(), pixel);
}

// Pages of different sizes, resolutions and compression schemes.
std::vector<TiffPage> ThreePages() {
  // No two pages share a size, colour, resolution or compression, so pages that are swapped,
  // repeated or given the first page's settings are noticed.
  return {{Solid(64, 48, 200, 10, 10), 72, COMPRESSION_NONE},
          {Solid(80, 40, 10, 200, 10), 150, COMPRESSION_LZW},
          {Solid(32, 96, 10, 10, 200), 300, COMPRESSION_PACKBITS}};
}

// On a 60x40 screen: red throughout; a green square kept; a blue square cleared after it shows; a
// white square. The logo (4x2) lands at 28..31, 19..20 on every frame.
std::vector<GifFrame> FourFrames() {
  // The fields are left, top, width, height, palette entry, delay, disposal and transparent entry.
  // The delays rise by 10 from frame to frame, so a shifted or shared delay shows. The squares
  // cover x 2..11 and 46..55, clear of the logo.
  return {GifFrame{0, 0, 60, 40, 0, 10, 1, -1}, GifFrame{2, 2, 10, 10, 1, 20, 1, -1},
          GifFrame{46, 2, 10, 10, 2, 30, 2, -1}, GifFrame{2, 26, 10, 10, 3, 40, 1, -1}};
}

// Supplies the logo and the command that draws it. A test makes its own documents in folder_ and
// passes their paths.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override { WritePicture(logo_, Solid(4, 2, kMark[0], kMark[1], kMark[2]), FileFormat::Png); }
  // The subcommand and the logo options go in front of the test's own arguments. Full opacity
  // makes a drawn pixel equal kMark rather than a blend with the page.
  Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"watermark", "--image", logo_, "--opacity", "1"});
    return RunQel(arguments);
  }
  ScratchFolder folder_;
  // Needs folder_ to be constructed first, so it has to stay below it.
  std::string logo_ = folder_ / "logo.png";
};

TEST_F(Pages, EveryTiffPageIsDrawnAndKeepsItsSizeResolutionAndCompression) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  const Outcome outcome = Watermark({folder_ / "document.tif", "-o", folder_ / "out.tif"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::vector<TiffPageRead> pages = ReadTiffPages(folder_ / "out.tif");
  const std::vector<TiffPage> input = ThreePages();
  // Stops here on a wrong count, since the loop indexes three pages.
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Picture& picture = pages[i].picture;
    EXPECT_EQ(picture.width, input[i].picture.width);
    EXPECT_EQ(picture.height, input[i].picture.height);
    EXPECT_FLOAT_EQ(pages[i].dpi, input[i].dpi);
    EXPECT_EQ(pages[i].compression, input[i].compression);
    // The middle must be the logo's colour while the corner keeps the page's own, so a plain copy
    // of the input fails, and so does a page covered by the mark.
    EXPECT_TRUE(Is(picture, picture.width / 2, picture.height / 2, kMark));
    // The first three bytes of the input's pixels are its top left pixel.
    EXPECT_TRUE(Is(picture, 0, 0, {input[i].picture.pixels.begin(), input[i].picture.pixels.begin() + 3}));
  }
}

TEST_F(Pages, AnimatedGifFramesAreDrawnAsShownWithDelaysAndLoopsKept) {
  ASSERT_TRUE(WriteGifFrames(folder_ / "animation.gif", 60, 40, FourFrames(), 3));
  const Outcome outcome = Watermark({folder_ / "animation.gif", "-o", folder_ / "out.gif"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  GifRead gif;
  ASSERT_TRUE(ReadGif(folder_ / "out.gif", gif));
  ASSERT_EQ(gif.frames.size(), 4u);
  EXPECT_EQ(gif.loops, 3);
  const std::vector<std::uint8_t> red = GifColour(0), green = GifColour(1), blue = GifColour(2), white = GifColour(3);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const GifFrameRead& frame = gif.frames[i];
    // Delays were 10, 20, 30 and 40, which is 10 * (i + 1).
    EXPECT_EQ(frame.delayCentiseconds, 10 * static_cast<int>(i + 1));
    // Whole frames, each cleared once shown: what a frame holds is what the viewer sees.
    ASSERT_EQ(frame.picture.width, 60u);
    ASSERT_EQ(frame.picture.height, 40u);
    EXPECT_EQ(frame.disposal, 2);
    const Picture& p = frame.picture;
    // Two opposite corners of the logo's 4x2 rectangle: (60 - 4) / 2 is 28 and (40 - 2) / 2 is 19.
    // Matching both on each frame shows that it neither moves nor is placed by a frame's own small
    // rectangle.
    EXPECT_TRUE(Is(p, 28, 19, kMark) && Is(p, 31, 20, kMark));  // the watermark stands still
    // A point that no square covers, so the first frame's red must show through on all four.
    EXPECT_TRUE(Is(p, 20, 30, red));
    // The green square comes with the second frame and has disposal 1, so it stays on the later
    // ones.
    EXPECT_TRUE(Is(p, 5, 5, i >= 1 ? green : red));
    if (i < 2) {
      EXPECT_TRUE(Is(p, 50, 5, red));
    } else if (i == 2) {
      // The blue square is there on the third frame only. Its disposal of 2 takes effect before
      // the fourth is drawn, and what it leaves is transparent, not the red that was underneath.
      EXPECT_TRUE(Is(p, 50, 5, blue));
    } else {
      EXPECT_EQ(p.at(50, 5)[3], 0) << "the blue square was cleared to transparent";
    }
    EXPECT_TRUE(Is(p, 5, 30, i == 3 ? white : red));
  }
}

TEST_F(Pages, GifFramesBecomeTiffPagesAndTiffPagesOneFileEach) {
  ASSERT_TRUE(WriteGifFrames(folder_ / "animation.gif", 60, 40, FourFrames()));
  const Outcome toTiff = Watermark({folder_ / "animation.gif", "-o", folder_ / "frames.tif"});
  ASSERT_EQ(toTiff.exitCode, 0) << toTiff.err;
  const std::vector<TiffPageRead> pages = ReadTiffPages(folder_ / "frames.tif");
  ASSERT_EQ(pages.size(), 4u);
  // Each TIFF page is the whole composed screen: the last one has the white square and, at 50,5,
  // the transparent hole where the blue one was cleared.
  EXPECT_TRUE(Is(pages[3].picture, 5, 30, GifColour(3)));
  EXPECT_EQ(pages[3].picture.at(50, 5)[3], 0);

  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  // The folder split is not there yet, and the run has to create it. The page number goes between
  // the stem and the extension of the -o name.
  const Outcome split = Watermark({"--pages-to-files", folder_ / "document.tif", "-o", folder_ / "split/doc.png"});
  ASSERT_EQ(split.exitCode, 0) << split.err;
  EXPECT_EQ(std::vector<std::string>({"doc-1.png", "doc-2.png", "doc-3.png"}),
            [&] {
              std::vector<std::string> names;
              // The iterator gives no order, so the names are sorted before they are compared.
              for (const auto& entry : std::filesystem::directory_iterator(folder_ / "split"))
                names.push_back(entry.path().filename());
              std::sort(names.begin(), names.end());
              return names;
            }());
  // The second page alone is 80 wide, so the width shows that the number in the name is the page's
  // own.
  const Picture second = ReadPicture(folder_ / "split/doc-2.png");
  EXPECT_EQ(second.width, 80u);
  EXPECT_TRUE(Is(second, 40, 20, kMark));
}

// A rerun after a run that was killed while it wrote page 2: the pages there are kept, the missing
// ones written, and the killed run's temporary removed; a rerun with nothing missing does nothing.
TEST_F(Pages, SkipExistingKeepsThePageFilesThereAndWritesTheMissingOnes) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  const std::vector<std::string> split = {"--pages-to-files", folder_ / "document.tif", "-o", folder_ / "split/doc.png"};
  ASSERT_EQ(Watermark(split).exitCode, 0);
  const std::string kept = "a page of the first run";
  // This is not a picture at all, so if the page were drawn again the text would be gone. It also
  // shows that a page file is kept because it exists, whatever it holds.
  WriteText(folder_ / "split/doc-1.png", kept);
  std::filesystem::remove(folder_ / "split/doc-2.png");
  // The form of a temporary's name: a dot, the output's name, .qel- and a suffix. The clean-up has
  // to recognise it for the later listings to match.
  const std::string stale = folder_ / "split/.doc-2.png.qel-K1lled";
  // Makes the temporary an hour old, so it looks like the remains of a dead run and not the file
  // of one still writing. An ASSERT in here leaves only the lambda, not the test.
  const auto leaveStale = [&] {
    WriteText(stale, "half a page");
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    // The first entry is the access time and the second the modification time, and both are moved
    // back.
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  };
  leaveStale();
  std::vector<std::string> resume = split;
  resume.push_back("--skip-existing");
  const std::vector<std::string> expected = {"doc-1.png", "doc-2.png", "doc-3.png"};
  // The iterator also returns names that start with a dot, so a temporary that stayed would appear
  // in the list.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "split")) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };

  // Has to come before the resumed run, while doc-1.png exists and doc-2.png is missing. Without
  // --skip-existing, a page file that exists is reason enough to skip the input.
  const Outcome without = Watermark(split);
  EXPECT_EQ(without.exitCode, 0) << "skipped, not failed";
  EXPECT_THAT(without.err, HasSubstr("doc-1.png exists (use --force to replace it)"));

  const Outcome resumed = Watermark(resume);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(ReadText(folder_ / "split/doc-1.png"), kept);
  const Picture second = ReadPicture(folder_ / "split/doc-2.png");
  EXPECT_EQ(second.width, 80u);
  EXPECT_TRUE(Is(second, 40, 20, kMark));

  // The resumed run removed the first one, so it is put back to see that a run with no page to
  // write clears it too.
  leaveStale();
  const Outcome nothingMissing = Watermark(resume);
  EXPECT_EQ(nothingMissing.exitCode, 0) << nothingMissing.err;
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(ReadText(folder_ / "split/doc-1.png"), kept);
}

TEST_F(Pages, PageNPicksOnePageIntoAnyFormat) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  // Pages count from 1, so 3 is the 32x96 page, whose blue, green, red is 10, 10, 200.
  const Outcome png = Watermark({"--page", "3", folder_ / "document.tif", "-o", folder_ / "third.png"});
  ASSERT_EQ(png.exitCode, 0) << png.err;
  const Picture third = ReadPicture(folder_ / "third.png");
  EXPECT_EQ(third.width, 32u);
  EXPECT_EQ(third.height, 96u);
  EXPECT_TRUE(Is(third, 0, 0, {10, 10, 200}));

  const Outcome tiff = Watermark({"--page", "2", folder_ / "document.tif", "-o", folder_ / "second.tif"});
  ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
  const std::vector<TiffPageRead> pages = ReadTiffPages(folder_ / "second.tif");
  // TIFF could hold all three pages, yet just the chosen one is written.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].picture.width, 80u);

  const Outcome past = Watermark({"--page", "4", folder_ / "document.tif", "-o", folder_ / "fourth.png"});
  // The number is a valid one, and only the file tells that it has 3 pages, so this is a failed
  // input with code 1, not a refused command line with code 2.
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_THAT(past.err, HasSubstr("--page 4: it has 3 pages"));
  EXPECT_FALSE(Exists(folder_ / "fourth.png"));
}

TEST_F(Pages, PageOptionsAreCheckedBeforeAnyFileIsRead) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--page", "0"}, "--page: '0' is not a page number from 1"},
      {{"--page", "two"}, "--page: 'two' is not a page number"},
      {{"--page", "2", "--pages-to-files"}, "--page and --pages-to-files exclude each other"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // The input does not exist. Code 2 with the option's own message therefore shows that the
    // options were judged before the file was opened.
    arguments.insert(arguments.end(), {folder_ / "missing.tif", "-o", folder_ / "out.png"});
    const Outcome outcome = Watermark(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.message;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
  }
}

TEST_F(Pages, AnimatedWebpFramesKeepTheirTimingAndLoops) {
  std::vector<Picture> frames = {Solid(40, 30, 255, 0, 0), Solid(40, 30, 0, 255, 0), Solid(40, 30, 0, 0, 255)};
  ASSERT_TRUE(WriteWebpFrames(folder_ / "animation.webp", frames, {100, 250, 400}, 2));
  // The colours are compared exactly below, so the run asks for the highest quality.
  const Outcome outcome = Watermark({"--quality", "100", folder_ / "animation.webp", "-o", folder_ / "out.webp"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  WebpRead webp;
  ASSERT_TRUE(ReadWebp(folder_ / "out.webp", webp));
  ASSERT_EQ(webp.frames.size(), 3u);
  EXPECT_EQ(webp.loops, 2);
  // Timestamps mark the end of each frame, so the delays add up: 100, then 100 + 250 = 350, then
  // 350 + 400 = 750.
  EXPECT_EQ(webp.timestamps, (std::vector<int>{100, 350, 750}));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // On a 40x30 canvas the centred 4x2 logo covers 18..21, 14..15, which includes this point.
    EXPECT_TRUE(Is(webp.frames[i], 19, 15, kMark));
    EXPECT_TRUE(std::equal(frames[i].pixels.begin(), frames[i].pixels.begin() + 3, webp.frames[i].at(0, 0)));
  }
}

TEST_F(Pages, AScriptIsToldWhichPageItDraws) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  // The script reports through stderr, which the test can read, and then draws the mark as usual
  // from the params it was given.
  WriteText(folder_ / "mark.lua",
            "function watermark(page, params, info)\n"
            "  io.stderr:write('drawing ' .. info.page .. ' of ' .. info.pages .. '\\n')\n"
            "  return Watermark(unpack(params))\n"
            "end\n");
  const Outcome outcome = Watermark({"--script", folder_ / "mark.lua", folder_ / "document.tif", "-o", folder_ / "out.tif"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // The number counts from 1 and the total is that of the document. Checking the first and the
  // last page rules out a count from 0.
  EXPECT_THAT(outcome.err, HasSubstr("drawing 1 of 3"));
  EXPECT_THAT(outcome.err, HasSubstr("drawing 3 of 3"));
}

TEST_F(Pages, AnOutputThatHoldsOnePageIsRefusedAndTheBatchGoesOn) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  ASSERT_TRUE(WriteGifFrames(folder_ / "animation.gif", 60, 40, FourFrames()));
  WritePicture(folder_ / "single.png", Solid(40, 30, 1, 2, 3), FileFormat::Png);
  // The good input comes last, so its output shows that the batch went on after two refusals.
  const Outcome outcome = Watermark({"--format", "png", folder_ / "document.tif", folder_ / "animation.gif",
                                     folder_ / "single.png", "--out-dir", folder_ / "out"});
  // One failed input is enough for code 1, even though another was written.
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("document.tif: it has 3 pages, and a png file holds one"));
  EXPECT_THAT(outcome.err, HasSubstr("animation.gif: it has 4 frames"));
  EXPECT_THAT(outcome.err, HasSubstr("--page N"));
  EXPECT_FALSE(Exists(folder_ / "out/document.png"));
  EXPECT_FALSE(Exists(folder_ / "out/animation.png"));
  EXPECT_TRUE(Exists(folder_ / "out/single.png"));
}

TEST_F(Pages, InPlaceKeepsEveryFrame) {
  ASSERT_TRUE(WriteGifFrames(folder_ / "animation.gif", 60, 40, FourFrames()));
  // Input and output are one file here, so the frames must survive the replacement of the file
  // they are read from.
  const Outcome outcome = Watermark({"--in-place", folder_ / "animation.gif"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  GifRead gif;
  ASSERT_TRUE(ReadGif(folder_ / "animation.gif", gif));
  EXPECT_EQ(gif.frames.size(), 4u);
}

// Overwrites the first strip of page index (0-based) with bytes that no LZW stream starts with.
void DamageTiffPage(const std::string& path, int index) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  ASSERT_TRUE(TIFFSetDirectory(tiff, static_cast<tdir_t>(index)));
  std::uint64_t* offsets = nullptr;
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets));
  // The array belongs to libtiff and goes away with TIFFClose, so the offset is copied out first.
  const long offset = static_cast<long>(offsets[0]);
  TIFFClose(tiff);
  // Opens for update without truncating. The rest of the file has to stay as it was, so that one
  // page alone is bad.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, offset, SEEK_SET);
  // An LZW stream in TIFF starts with the 9-bit clear code 256, a one followed by eight zeros.
  // These bytes start with nine ones, which is 511.
  const std::uint8_t garbage[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fwrite(garbage, 1, sizeof garbage, file);
  std::fclose(file);
}

TEST_F(Pages, BadPagesAndFramesAreNamedAndLeaveNoOutput) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "damaged.tif", ThreePages()));
  // Index 1 is page 2, the LZW one. Page 1 before it is good, so the run can already have begun an
  // output when it meets the damage.
  DamageTiffPage(folder_ / "damaged.tif", 1);
  // The second frame ends at 50 + 20 = 70 across and 30 + 20 = 50 down, past the 60x40 screen both
  // ways.
  ASSERT_TRUE(WriteGifFrames(folder_ / "outside.gif", 60, 40,
                             {GifFrame{0, 0, 60, 40, 0, 10, 1, -1}, GifFrame{50, 30, 20, 20, 1, 10, 1, -1}}));
  // 4100 frames, four more than the limit of 4096. At one pixel each the file stays small.
  std::vector<GifFrame> many(4097 + 3, GifFrame{0, 0, 1, 1, 0, 1, 1, -1});
  ASSERT_TRUE(WriteGifFrames(folder_ / "many.gif", 1, 1, many));
  // The last frame cut short.
  ASSERT_TRUE(WriteGifFrames(folder_ / "cut.gif", 60, 40, FourFrames()));
  // A GIF closes with the end mark of the image data and a trailer, one byte each, so taking off
  // four also cuts into the last frame's data.
  std::filesystem::resize_file(folder_ / "cut.gif", std::filesystem::file_size(folder_ / "cut.gif") - 4);
  ASSERT_TRUE(WriteWebpFrames(folder_ / "cut.webp", {Solid(40, 30, 255, 0, 0), Solid(40, 30, 0, 255, 0)}, {100, 100}));
  // The RIFF header still states the full size, which the shortened file no longer has.
  std::filesystem::resize_file(folder_ / "cut.webp", std::filesystem::file_size(folder_ / "cut.webp") - 6);
  ASSERT_TRUE(WriteTiffPages(folder_ / "good.tif", ThreePages()));
  const Outcome outcome = Watermark({folder_ / "damaged.tif", folder_ / "outside.gif", folder_ / "many.gif",
                                     folder_ / "cut.gif", folder_ / "cut.webp", folder_ / "good.tif", "--out-dir",
                                     folder_ / "out"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("damaged.tif: page 2 of 3: "));
  EXPECT_THAT(outcome.err, HasSubstr("outside.gif: frame 2 of 2: frame 2 (20x20 at 50,30) reaches past the 60x40 screen"));
  EXPECT_THAT(outcome.err, HasSubstr("many.gif: it has more than 4096 frames"));
  EXPECT_THAT(outcome.err, HasSubstr("cut.gif: frame 4 of 4: the image data is truncated or malformed"));
  EXPECT_THAT(outcome.err, HasSubstr("cut.webp: its animation is malformed"));
  EXPECT_FALSE(Exists(folder_ / "out/damaged.tif"));
  EXPECT_FALSE(Exists(folder_ / "out/outside.gif"));
  EXPECT_FALSE(Exists(folder_ / "out/many.gif"));
  // Named last on the command line, so it is written in spite of the five failures before it.
  EXPECT_EQ(ReadTiffPages(folder_ / "out/good.tif").size(), 3u);
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "out"))
    EXPECT_EQ(entry.path().filename(), "good.tif") << "a temporary or partial file was left";
}

// Text fields are filled in for each page, and --json counts the pages written, also from worker
// processes.
TEST_F(Pages, EachPageGetsItsOwnTextFieldsAndTheReportCountsThePagesWritten) {
  std::filesystem::create_directories(folder_ / "in");
  ASSERT_TRUE(WriteTiffPages(folder_ / "in/document.tif", ThreePages()));
  ASSERT_TRUE(WriteGifFrames(folder_ / "in/animation.gif", 60, 40, FourFrames()));
  // Prints the text it is handed for each page, which shows the fields as already filled in when
  // the script is called.
  WriteText(folder_ / "say.lua",
            "function watermark(page, params, info)\n"
            "  for _, p in ipairs(params) do\n"
            "    if p[1] == 'SW' then io.stderr:write('text ' .. p[2] .. '\\n') end\n"
            "  end\n"
            "  return Watermark(unpack(params))\n"
            "end\n");
  // Reads one JSON object a line and maps the input's file name to its page count. The parser
  // throws on anything else, so stdout has to hold nothing but the report.
  const auto pagesReported = [](const std::string& out) {
    std::map<std::string, int> pages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      pages[std::filesystem::path(object["input"].get<std::string>()).filename()] = object["pages"].get<int>();
    }
    return pages;
  };
  // With two workers the order of the lines is not fixed, so stderr is searched for each line and
  // the report is compared as a map.
  const Outcome all = Watermark({"--script", folder_ / "say.lua", "--text", "{page}/{pages} {width}", "--json", "-j",
                                 "2", folder_ / "in", "--out-dir", folder_ / "out"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // The three widths 64, 80 and 32 show that {width} is taken from each page and not once for the
  // document.
  for (const char* line : {"text 1/3 64", "text 2/3 80", "text 3/3 32", "text 1/4 60", "text 4/4 60"})
    EXPECT_THAT(all.err, HasSubstr(line));
  EXPECT_EQ(pagesReported(all.out), (std::map<std::string, int>{{"animation.gif", 4}, {"document.tif", 3}}));

  // With --page 2 the fields still speak of the document, 2 of 3, while the report counts the one
  // page written.
  const Outcome one = Watermark({"--script", folder_ / "say.lua", "--text", "{page}/{pages}", "--json", "--page", "2",
                                 folder_ / "in/document.tif", "-o", folder_ / "second.png"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_THAT(one.err, HasSubstr("text 2/3"));
  EXPECT_THAT(one.err, Not(HasSubstr("text 1/3")));
  EXPECT_EQ(pagesReported(one.out), (std::map<std::string, int>{{"document.tif", 1}}));
}

// Grey pages stay grey one by one, in their own compression (JPEG too) while the watermark adds no
// colour, and a page with a grey profile is brought into sRGB's grey through it; a coloured
// watermark makes them colour. Each change is said once for the file, not once a page.
TEST_F(Pages, GreyTiffPagesStayGreyUntilTheWatermarkAddsColourAndThatIsSaidOnce) {
  // The three pages differ in compression, and the last alone has a profile, so one page's
  // treatment cannot pass for another's.
  const std::vector<TiffPage> grey = {{Solid(64, 48, 90, 90, 90), 200, COMPRESSION_ADOBE_DEFLATE, true},
                                      {Solid(48, 64, 160, 160, 160), 300, COMPRESSION_JPEG, true},
                                      {Solid(40, 40, 90, 90, 90), 300, COMPRESSION_LZW, true,
                                       colourtest::LinearGreyProfile()}};
  ASSERT_TRUE(WriteTiffPages(folder_ / "scan.tif", grey));
  // Does not go through Watermark, whose coloured logo would turn every run into the colour case.
  // Only the text colour differs between the two runs.
  const auto run = [&](const std::string& colour, const std::string& output) {
    return RunQel({"watermark", "--text", "ab", "--size", "10", "--color", colour, "--opacity", "100%",
                   folder_ / "scan.tif", "-o", output});
  };
  // The first and last match are the same place when the note occurs once. They are also equal
  // when it is missing, hence the check against npos.
  const auto saidOnce = [](const std::string& err, const std::string& note) {
    return err.find(note) != std::string::npos && err.find(note) == err.rfind(note);
  };
  const std::string converted = "grey converted to sRGB's grey through its ICC profile";
  const Outcome kept = run("#404040", folder_ / "grey.tif");
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_TRUE(saidOnce(kept.err, converted)) << kept.err;
  const std::vector<TiffPageRead> greyPages = ReadTiffPages(folder_ / "grey.tif");
  ASSERT_EQ(greyPages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // One sample a pixel shows that the page is stored as grey, not as RGB with equal channels.
    EXPECT_EQ(greyPages[i].samples, 1);
    EXPECT_EQ(greyPages[i].compression, grey[i].compression);
    EXPECT_EQ(greyPages[i].picture.width, grey[i].picture.width);
  }
  // The corner is clear of the text, so it keeps the page's level. The tolerance leaves room for
  // JPEG's rounding on the second page.
  EXPECT_NEAR(greyPages[0].picture.at(0, 0)[1], 90, 2);
  EXPECT_NEAR(greyPages[1].picture.at(0, 0)[1], 160, 2);
  // Linear 90 of 255 is about 161 in sRGB's curve.
  EXPECT_NEAR(greyPages[2].picture.at(0, 0)[1], 161, 4);

  const Outcome coloured = run("#ff0000", folder_ / "colour.tif");
  ASSERT_EQ(coloured.exitCode, 0) << coloured.err;
  EXPECT_TRUE(saidOnce(coloured.err, "grey written as RGB colour (the watermark adds colour)")) << coloured.err;
  // Red is added to each page, so each has to be stored with three samples.
  for (const TiffPageRead& page : ReadTiffPages(folder_ / "colour.tif")) EXPECT_EQ(page.samples, 3);
}

}  // namespace

// Whichever way a page goes (a document's pages, bands, the whole page, --pages-to-files), an
// output that is there already is refused by the name it would be written to and left as it was,
// and nothing else of the input is written.
TEST_F(Pages, AnExistingOutputIsRefusedWhicheverWayThePageGoes) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "document.tif", ThreePages()));
  WritePicture(folder_ / "single.png", Solid(40, 30, 1, 2, 3), FileFormat::Png);
  WritePicture(folder_ / "alpha.png", Pattern(40, 30, true), FileFormat::Png);
  struct Case {
    const char* input;
    const char* output;
    const char* existing;  // the output's file that is there already
    std::vector<std::string> options;
  };
  // In the second case it is page 2's file that exists. Page 1 would go to out-1.png, which must
  // not appear although its own name is free.
  const Case cases[] = {
      {"document.tif", "out.tif", "out.tif", {}},
      {"document.tif", "out.png", "out-2.png", {"--pages-to-files"}},
      {"single.png", "out.png", "out.png", {}},                     // in bands
      {"alpha.png", "out.png", "out.png", {}},                      // whole
      {"single.png", "out.png", "out.png", {"--pages-to-files"}},  // one page, under the output's name
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the listing at the end shows what this run left and nothing
    // from the one before.
    const ScratchFolder out;
    WriteText(out / c.existing, "kept");
    std::vector<std::string> arguments = c.options;
    // All entries of the braced list must have one type for the loop to compile, hence the
    // std::string around -o.
    for (const std::string& argument : {folder_ / c.input, std::string("-o"), out / c.output}) arguments.push_back(argument);
    const Outcome outcome = Watermark(arguments);
    // Skipping an output that exists is not a failure, so the code is 0 and the summary has to
    // tell the difference.
    EXPECT_EQ(outcome.exitCode, 0) << c.input << " " << c.existing << ": " << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("0 written, 1 skipped, 0 failed")) << c.input;
    EXPECT_THAT(outcome.err, HasSubstr(out / c.existing + " exists (use --force to replace it)")) << c.input;
    EXPECT_EQ(ReadText(out / c.existing), "kept") << c.input;
    // Just the old file is left: no page under another name and no temporary.
    EXPECT_EQ(out.Entries(), std::vector<std::string>{c.existing}) << c.input;
  }
}

// A raw input is one page, never a document: --page 1 writes it as it is drawn without --page.
TEST_F(Pages, PageOneOfARawInputIsThePage) {
  // 8x6 pixels at three bytes each, 144 bytes of the same value.
  WriteBytes(folder_ / "page.rgb", std::vector<std::uint8_t>(8 * 6 * 3, 90));
  const Outcome whole = Watermark({"--raw-size", "8x6", folder_ / "page.rgb", "-o", folder_ / "whole.rgb"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const Outcome picked = Watermark({"--raw-size", "8x6", "--page", "1", folder_ / "page.rgb", "-o", folder_ / "picked.rgb"});
  ASSERT_EQ(picked.exitCode, 0) << picked.err;
  EXPECT_EQ(ReadText(folder_ / "picked.rgb"), ReadText(folder_ / "whole.rgb"));
  // The size is checked as well, since two empty files would also compare equal.
  EXPECT_EQ(ReadText(folder_ / "picked.rgb").size(), 8u * 6 * 3);
}

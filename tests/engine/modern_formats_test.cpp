// AVIF, HEIC and JPEG XL through the command: a marked page written in each format is read by the
// format's own reference decoder (avifdec, heif-convert, djxl), and the mark is there, the rest of
// the page, its alpha and its ICC profile as they were; damaged files are refused by name; the
// formats are offered by --format and --help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_test_support.h"
#include "page_fixtures.h"

using enginetest::Exists;
using enginetest::Picture;
using enginetest::ReadPicture;
using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WriteBytes;
using enginetest::WritePicture;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;

namespace {

// The extension does two jobs: it ends the output name, which picks the written format since no
// --format is given, and it keeps each reference's decoded file apart. The decoder is the start of
// a shell command that takes an input and an output path.
struct Reference {
  const char* extension;
  const char* decoder;  // command line start: the tool, before the input and output names
};

constexpr Reference kReferences[] = {{"avif", "avifdec"}, {"heic", "heif-convert"}, {"jxl", "djxl"}};

// A flat page with a band of half-transparent pixels at its left, so that the mark, drawn in the
// middle, is all that differs.
Picture FlatPage() {
  // The pixels are appended row by row, four bytes each, so the insertion order must stay y
  // outside and x inside. Columns 0 to 15 get alpha 100 and the rest 255, which gives the alpha
  // check two values to tell apart.
  Picture page{160, 96, true, {}};
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x)
      page.pixels.insert(page.pixels.end(), {200, 170, 120, static_cast<std::uint8_t>(x < 16 ? 100 : 255)});
  return page;
}

// The largest gap in the first three channels; alpha is left out and compared separately. The
// bytes are widened to int so that a negative gap survives until std::abs: (200, 170, 120) against
// black gives 200.
int Difference(const std::uint8_t* a, const std::uint8_t* b) {
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int{a[c]} - int{b[c]}));
  return most;
}

// Works by comparison with a lossless run: a PNG output first shows which pixels the mark changes,
// then each modern format is written with the same mark, decoded to PNG by its reference tool and
// checked against that map.
TEST(ModernFormats, TheReferenceDecodersReadTheMarkAlphaAndProfileBack) {
  ScratchFolder folder;
  const Picture page = FlatPage();
  ImageMetadata metadata;
  metadata.icc = enginetest::IccProfile();
  const std::string input = folder / "page.png";
  WritePicture(input, page, FileFormat::Png, &metadata);
  // Shared by the runs below, which add just their output. The mark has to be identical in each of
  // them, or the pixel map taken from the PNG would not fit the other formats.
  const std::vector<std::string> mark = {"watermark", "--text", "MARK", "--size", "40%", "--color", "black",
                                         "--opacity", "100%", "-q", input};
  // Where the mark is: the pixels that a lossless output of the marked page changes.
  std::vector<std::string> lossless = mark;
  lossless.insert(lossless.end(), {"-o", folder / "marked.png"});
  ASSERT_EQ(RunQel(lossless).exitCode, 0);
  const Picture marked = ReadPicture(folder / "marked.png");
  // One flag per pixel at y * width + x, the same index the decoding loop uses. The width is
  // widened to size_t before the product is taken.
  std::vector<bool> inMark(std::size_t{page.width} * page.height);
  std::size_t markPixels = 0;
  // Full black on this page differs by 200, in the first channel. Letter edges that change a pixel
  // by 80 or less stay out of the map, so it holds pixels the mark clearly covers.
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x)
      if (Difference(marked.at(x, y), page.at(x, y)) > 80) inMark[y * page.width + x] = true, ++markPixels;
  // The bounds further down are shares of this count, so it must be large enough to mean
  // something. At the smallest accepted count, 201, more than 180 mark pixels must be seen again
  // and fewer than 50 others may differ.
  ASSERT_GT(markPixels, 200u);

  for (const Reference& reference : kReferences) {
    const std::string written = folder / (std::string("marked.") + reference.extension);
    const std::string decoded = folder / (std::string("decoded-") + reference.extension + ".png");
    std::vector<std::string> arguments = mark;
    arguments.insert(arguments.end(), {"-o", written});
    const auto run = RunQel(arguments);
    ASSERT_EQ(run.exitCode, 0) << reference.extension << ": " << run.err;
    // A non-zero status means that the tool is not installed or could not read the file; both stop
    // the test, as there is no decoded picture to compare. The tool's own output is discarded, so
    // the message names the command and the file.
    ASSERT_EQ(std::system((std::string(reference.decoder) + " '" + written + "' '" + decoded + "' >/dev/null 2>&1").c_str()), 0)
        << reference.decoder << " could not read " << written << " (setup installs libavif-bin, libheif-examples, libjxl-tools)";
    ImageMetadata read;
    const Picture back = ReadPicture(decoded, &read);
    // Size and alpha are asserted, not just expected, because the loop below reads the decoded
    // picture at the page's coordinates and takes a fourth byte from each pixel.
    ASSERT_EQ(back.width, page.width) << reference.extension;
    ASSERT_EQ(back.height, page.height) << reference.extension;
    ASSERT_TRUE(back.alpha) << reference.extension << ": the alpha plane is lost";
    // Compared byte for byte: the profile has to pass through the format and the reference decoder
    // unchanged, unlike the pixels, which have a tolerance.
    EXPECT_EQ(read.icc, metadata.icc) << reference.extension << ": the ICC profile is not the page's";
    std::size_t markSeen = 0, wrongElsewhere = 0, wrongAlpha = 0;
    for (std::uint32_t y = 0; y < page.height; ++y)
      for (std::uint32_t x = 0; x < page.width; ++x) {
        const int difference = Difference(back.at(x, y), page.at(x, y));
        // The comparison adds 1 or 0. The threshold is 60 where the map asked for more than 80, so
        // coding may cost a mark pixel 20 levels: one that differed by 81 still counts at 61.
        if (inMark[y * page.width + x]) markSeen += difference > 60;
        // Lossy coding rings a few pixels around the letters' edges; the flat page stays flat.
        else if (difference > 24) ++wrongElsewhere;
        // Checked for pixels inside the mark as well as outside it. An alpha of 100 may come back
        // as 96 to 104; a single pixel beyond that fails the format.
        if (std::abs(int{back.at(x, y)[3]} - int{page.at(x, y)[3]}) > 4) ++wrongAlpha;
      }
    EXPECT_GT(markSeen, markPixels * 9 / 10) << reference.extension << ": the mark is not read back";
    EXPECT_LT(wrongElsewhere, markPixels / 4) << reference.extension << ": the page around the mark changed";
    EXPECT_EQ(wrongAlpha, 0u) << reference.extension << ": the alpha changed";
  }
}

TEST(ModernFormats, ADamagedFileIsRefusedByName) {
  ScratchFolder folder;
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } bad[] = {
      {"bad.avif", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'a', 'v', 'i', 'f', 0, 0, 0, 8, 'm', 'e', 't', 'a'}},
      {"bad.heic", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c', 1, 2, 3, 4, 5, 6, 7, 8}},
      {"bad.jxl", {0xFF, 0x0A, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
  };
  // The three cases share one output name, so a file left behind by one of them would also fail
  // the cases after it. Exit code 1 is a file that failed, where a bad option gives 2.
  for (const Bad& file : bad) {
    const std::string path = folder / file.name;
    WriteBytes(path, file.bytes);
    const auto run = RunQel({"watermark", "--text", "M", path, "-o", folder / "out.png"});
    EXPECT_EQ(run.exitCode, 1) << file.name;
    EXPECT_THAT(run.err, HasSubstr(path)) << file.name;
    EXPECT_THAT(run.err, HasSubstr("truncated or malformed")) << file.name;
    EXPECT_FALSE(Exists(folder / "out.png")) << file.name;
  }
}

TEST(ModernFormats, OfferedByFormatAndHelpAndNamedByExtension) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", FlatPage(), FileFormat::Png);
  const auto help = RunQel({"watermark", "--help"});
  EXPECT_THAT(help.out, HasSubstr("png, jpeg, tiff, webp, avif, heic, jxl, bmp, gif or rgb"));
  for (const char* format : {"avif", "heic", "jxl"}) {
    // Each format gets an output folder named after it, and the command makes up the file name
    // from the input's stem and the format: page.png with avif becomes avif/page.avif.
    const std::string out = folder / format;
    const auto run = RunQel({"watermark", "--text", "M", "-q", folder / "page.png", "--out-dir", out, "--format", format});
    ASSERT_EQ(run.exitCode, 0) << format << ": " << run.err;
    const std::string written = out + "/page." + format;
    ASSERT_TRUE(Exists(written)) << written;
    ImageMetadata read;
    EXPECT_TRUE(ReadPicture(written, &read).alpha) << format;
    // And as an input, told from its bytes whatever its name.
    const std::string renamed = folder / (std::string("as-") + format + ".png");
    // After the rename the name says PNG while the bytes are still the modern format, so a reader
    // that went by the extension would fail the next run.
    ASSERT_EQ(std::rename(written.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(RunQel({"watermark", "--text", "N", "-q", renamed, "-o", folder / (std::string("again-") + format + ".png")}).exitCode, 0)
        << format;
  }
  // One letter short of a real name: a near match is not accepted but refused as an option error,
  // and the message lists the names that are.
  const auto wrong = RunQel({"watermark", "--text", "M", folder / "page.png", "-o", folder / "x.out", "--format", "avi"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_THAT(wrong.err, HasSubstr("avif, heic, jxl"));
}

TEST(ModernFormats, AnAnimationBecomesAnAvifOrJpegXlAnimationFrameByFrameAndBack) {
  ScratchFolder folder;
  const std::vector<Picture> frames = {enginetest::Solid(40, 30, 255, 0, 0), enginetest::Solid(40, 30, 0, 255, 0),
                                       enginetest::Solid(40, 30, 0, 0, 255)};
  ASSERT_TRUE(enginetest::WriteWebpFrames(folder / "in.webp", frames, {100, 250, 400}));
  const std::string logo = folder / "logo.png";
  WritePicture(logo, enginetest::Solid(4, 2, 10, 200, 30), FileFormat::Png);
  struct Case {
    const char* extension;
    const char* info;                  // the format's own tool that lists the frames
    // Fragments searched for in the tool's output, not whole lines. The durations are the 100, 250
    // and 400 given to the WebP input, in each tool's own wording.
    std::vector<const char*> expected;  // what it says of them
  } cases[] = {
      {"avif", "avifdec --info", {"3 frames", "(100 timescales)", "(250 timescales)", "(400 timescales)"}},
      {"jxl", "jxlinfo", {"JPEG XL animation", "duration: 100.0 ms", "duration: 250.0 ms", "duration: 400.0 ms"}},
  };
  for (const Case& c : cases) {
    const std::string animation = folder / (std::string("frames.") + c.extension);
    const auto forth = RunQel({"watermark", "--image", logo, "--opacity", "1", "--quality", "100", "-q",
                               folder / "in.webp", "-o", animation});
    ASSERT_EQ(forth.exitCode, 0) << c.extension << ": " << forth.err;
    const std::string info = folder / "info.txt";
    // Standard error is redirected after standard output, so both land in info.txt. Each case
    // overwrites that file, so the text must be read before the next one.
    ASSERT_EQ(std::system((std::string(c.info) + " '" + animation + "' > '" + info + "' 2>&1").c_str()), 0) << c.info;
    const std::string text = enginetest::ReadText(info);
    for (const char* expected : c.expected) EXPECT_THAT(text, HasSubstr(expected)) << c.extension;
    // Read back frame by frame (into WebP, which shows each frame and its time); lossless both ways.
    const std::string back = folder / (std::string("back-") + c.extension + ".webp");
    // The way back also has to draw a mark, since the command is watermark. The same opaque logo
    // in the same place repaints the same colour, so the second pass does not disturb the colours
    // checked below.
    const auto again = RunQel({"watermark", "--image", logo, "--opacity", "1", "--quality", "100", "-q", animation,
                               "-o", back});
    ASSERT_EQ(again.exitCode, 0) << c.extension << ": " << again.err;
    enginetest::WebpRead webp;
    ASSERT_TRUE(enginetest::ReadWebp(back, webp));
    // Asserted because the loop below indexes three frames.
    ASSERT_EQ(webp.frames.size(), 3u) << c.extension;
    // The times are running totals of the durations, each the end of its frame: 100, 100 + 250 =
    // 350, 350 + 400 = 750.
    EXPECT_EQ(webp.timestamps, (std::vector<int>{100, 350, 750})) << c.extension;
    const std::uint8_t mark[3] = {10, 200, 30};
    // Two samples a frame: the corner, which the logo does not reach, must keep that frame's own
    // colour, so swapped or repeated frames show up; the middle must have the logo's colour. One
    // level of rounding is allowed.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_LE(Difference(webp.frames[i].at(0, 0), frames[i].at(0, 0)), 1) << c.extension << " frame " << i;
      EXPECT_LE(Difference(webp.frames[i].at(20, 15), mark), 1) << c.extension << " frame " << i << ": no mark";
    }
  }
}

}  // namespace

// qel watermark through the real command: option errors, formats, metadata, alpha, orientation,
// atomic outputs, batches. The watermark used where pixels are compared exactly is an image of one
// colour: at opacity 0 it leaves the page as it was, at opacity 1 it covers a known rectangle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The scratch folder's names that look like temporary outputs.
std::vector<std::string> Leftovers(const std::string& folder) {
  // The walk covers subfolders too, and a name counts when ".qel-" stands anywhere in it, not just
  // at its start. The iterator is made without an error code, so a missing folder throws; callers
  // must pass one that exists by then.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".qel-") != std::string::npos) found.push_back(entry.path());
  return found;
}

// Gives the largest difference of one channel value over the whole picture, so 0 means equal
// pixels. The loop takes channels 0 to 2 and leaves a fourth, the alpha, out of the comparison;
// tests that care about alpha check it themselves.
int MaxDifference(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Two 8-bit values differ by at most 255, so 256 cannot be mistaken for a real difference.
  // Returning here also keeps the loops from indexing the smaller picture with the larger one's
  // coordinates.
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
  return worst;
}

// Each test gets a fresh fixture object and with it a scratch folder of its own, so tests may
// reuse names such as page.png and out.png. The logo lies in that same folder, which is why the
// listings of folder_.Entries() below include logo.png.
class WatermarkCommand : public ::testing::Test {
 protected:
  // The logo is 4 x 2 pixels with the colour 10, 200, 30. Many tests look at channel 1 alone,
  // where a covered pixel must read 200.
  void SetUp() override {
    logo_ = folder_ / "logo.png";
    WritePicture(logo_, Solid(4, 2, 10, 200, 30), FileFormat::Png);
  }
  // The vector is taken by value, so putting the subcommand in front leaves the caller's list as
  // it was. Options that belong before the subcommand, such as --memory-limit, cannot go through
  // here; those tests call RunQel directly.
  enginetest::Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "watermark");
    return RunQel(arguments);
  }
  ScratchFolder folder_;
  std::string logo_;
};

// Runs a table of wrong command lines and expects exit code 2 for each of them, the code these
// tests expect for a wrong call, where 1 means that a file failed. The checks are EXPECTs, so one
// wrong case does not hide the others.
TEST_F(WatermarkCommand, BadOptionsExitWith2NamingTheOptionBeforeAnyFileIsTouched) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(8, 8, false), FileFormat::Png);
  // The bytes of the input are kept to compare at the end; several cases combine the input with
  // --in-place or an output, and none may have written to it.
  const std::string before = ReadText(input);
  const std::string out = folder_ / "out.png";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each message is a substring of the error, so some cases pin the full wording with the accepted
  // range and others just the option's name. The files missing.png, missing.lua and page.rgb are
  // not created: page.rgb must be refused for the lack of --raw-size, not for being absent.
  const Case cases[] = {
      {{"--text", "x", "--opacity", "1.5", input, "-o", out}, "--opacity: '1.5' is not 0 to 1 or 0% to 100%"},
      {{"--text", "x", "--opacity", "120%", input, "-o", out}, "--opacity"},
      {{"--text", "x", "--opacity", "half", input, "-o", out}, "--opacity"},
      {{"--text", "x", "--size", "0", input, "-o", out}, "--size: '0' is not a whole number of points from 1 to 10000"},
      {{"--text", "x", "--size", "12.5", input, "-o", out}, "--size"},
      {{"--text", "x", "--angle", "400", input, "-o", out}, "--angle: '400' is not degrees from -360 to 360"},
      {{"--text", "x", "--color", "#12345", input, "-o", out}, "--color: '#12345' is not a colour"},
      {{"--text", "x", "--color", "blurple", input, "-o", out}, "--color"},
      {{"--text", "x", "--dpi", "0", input, "-o", out}, "--dpi: '0' is not dots per inch from 1 to 100000"},
      {{"--text", "x", "--quality", "101", input, "-o", out}, "--quality: '101' is not a quality from 1 to 100"},
      {{"--text", "x", "--compression", "10", input, "-o", out}, "--compression"},
      {{"--text", "x", "-j", "0", input, "-o", out}, "-j: '0' is not a number of worker processes from 1 to 256"},
      {{"--text", "x", "--format", "tga", input, "-o", out}, "--format: 'tga' is not one of"},
      {{"--text", "x", "--raw-size", "10by10", input, "-o", out}, "--raw-size"},
      {{"--text", "x", "--vertical", "--angle", "10", input, "-o", out}, "--vertical and --angle"},
      {{"--image", folder_ / "missing.png", input, "-o", out}, "--image: "},
      {{"--script", folder_ / "missing.lua", input, "-o", out}, "--script: "},
      {{input, "-o", out}, "nothing to draw"},
      {{"--text", "x", input}, "no output"},
      {{"--text", "x", "-o", out}, "no INPUT"},
      {{"--text", "x", input, input, "-o", out}, "-o takes one INPUT"},
      {{"--text", "x", input, "-o", out, "--in-place"}, "exclude each other"},
      {{"--text", "x", input, "--in-place", "--format", "png"}, "--format cannot be used with --in-place"},
      {{"--text", "x", input, "-o", folder_ / "out.xyz"}, "-o: cannot tell the format"},
      {{"--text", "x", folder_ / "page.rgb", "-o", out}, "--raw-size"},
      {{"--text", "x", "--frobnicate", input, "-o", out}, "--frobnicate"},
  };
  for (const Case& c : cases) {
    const auto outcome = Watermark(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.message << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    // Exactly one newline means one complete line: no usage text after it and no second error.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << "one line: " << outcome.err;
  }
  // An exact listing of the folder shows that no case made out.png, out.xyz or a temporary file.
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"logo.png", "page.png"}));
  EXPECT_EQ(ReadText(input), before);
}

// Asking for help is a success, so the text is expected on standard output with exit code 0. The
// phrases are matched literally; rewording these parts of the help needs a change here.
TEST_F(WatermarkCommand, HelpHasExamplesAndSaysWhatIsConverted) {
  const auto outcome = Watermark({"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, HasSubstr("Examples:"));
  EXPECT_THAT(outcome.out, HasSubstr("qel watermark --text"));
  EXPECT_THAT(outcome.out, HasSubstr("16-bit inputs become 8-bit colour"));
  EXPECT_THAT(outcome.out, HasSubstr("grey and CMYK inputs with a profile"));
}

// Sends one picture through the command twice per format, first from PNG into the format and then
// back to PNG, so that both the writing and the reading of the format are covered. Raw pixels
// follow separately because they need --raw-size.
TEST_F(WatermarkCommand, EveryOutputFormatRoundTripsThePixels) {
  // A palette-sized pattern, so that GIF holds it exactly too.
  Picture source{16, 12, false, {}};
  // Each of the 16 x 12 = 192 positions gets a colour of its own, below the 256 entries a GIF
  // palette can hold. The largest values, 15 * 16 = 240 and 11 * 20 = 220, still fit in a byte.
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      source.pixels.insert(source.pixels.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 20),
                                                 static_cast<std::uint8_t>((x + y) % 2 ? 255 : 0)});
  const std::string input = folder_ / "page.png";
  WritePicture(input, source, FileFormat::Png);

  // JPEG is lossy: the command's output decodes to what the codec alone makes of the page.
  WritePicture(folder_ / "reference.jpg", source, FileFormat::Jpeg, nullptr, 100);
  // The reference is written at quality 100, and the command below is run with --quality 100. The
  // two must stay the same, or the decoded JPEGs would differ for a reason that has nothing to do
  // with the watermark.
  const Picture jpegReference = ReadPicture(folder_ / "reference.jpg");
  for (const std::string format : {"png", "tiff", "bmp", "gif", "webp", "jpeg"}) {
    const std::string out = folder_ / ("out." + format);
    // Opacity 0: the watermark is drawn invisibly, so the page comes out as it went in.
    const auto outcome = Watermark({"--image", logo_, "--opacity", "0", "--quality", "100", "--format", format, input,
                                    "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << format << ": " << outcome.err;
    EXPECT_EQ(MaxDifference(ReadPicture(out), format == "jpeg" ? jpegReference : source), 0) << format;
    // And each format is read: back to PNG, the lossless ones give the page again.
    const std::string back = folder_ / ("back-" + format + ".png");
    // No --format is given here, so the type of the output has to come from the .png ending of its
    // name.
    const auto again = Watermark({"--image", logo_, "--opacity", "0", out, "-o", back});
    ASSERT_EQ(again.exitCode, 0) << format << ": " << again.err;
    // The JPEG already lost detail on the way out, so its way back is checked by the exit code
    // alone.
    if (format != "jpeg") {
      EXPECT_EQ(MaxDifference(ReadPicture(back), source), 0) << format;
    }
  }

  // Raw in and out, by --raw-size.
  const std::string raw = folder_ / "page.rgb";
  std::string bytes;
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      // The raw file holds the three channels in the reverse of Picture's order, with no header
      // and no padding between rows: 16 * 12 * 3 = 576 bytes.
      const std::uint8_t* p = source.at(x, y);
      bytes += static_cast<char>(p[2]), bytes += static_cast<char>(p[1]), bytes += static_cast<char>(p[0]);
    }
  WriteText(raw, bytes);
  const auto rawOutcome = Watermark({"--image", logo_, "--opacity", "0", "--raw-size", "16x12", raw, "-o", folder_ / "out.rgb"});
  ASSERT_EQ(rawOutcome.exitCode, 0) << rawOutcome.err;
  // Equal bytes on the way from raw to raw would also come out if reading and writing both had the
  // channels swapped. The conversion to PNG that follows settles the order, since it is compared
  // with the source picture.
  EXPECT_EQ(ReadText(folder_ / "out.rgb"), bytes);
  const auto toPng = Watermark({"--image", logo_, "--opacity", "0", "--raw-size", "16x12", raw, "-o", folder_ / "raw.png"});
  ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
  EXPECT_EQ(MaxDifference(ReadPicture(folder_ / "raw.png"), source), 0);

  // 15 x 12 pixels need 540 bytes and the file has 576. The option itself is well formed, so this
  // is a failure of the file, with exit code 1 and the file's name, not a wrong call with exit
  // code 2.
  const auto wrongSize = Watermark({"--image", logo_, "--raw-size", "15x12", raw, "-o", folder_ / "bad.rgb"});
  EXPECT_EQ(wrongSize.exitCode, 1);
  EXPECT_THAT(wrongSize.err, HasSubstr("page.rgb: is 576 bytes, not 540"));
}

// Checks every pixel of the output: inside the expected rectangle it must have the logo's colour,
// outside it the page's own, so a shift by a single pixel fails.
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
      // Centring puts the 4 x 2 logo at (10 - 4) / 2 = 3 and (6 - 2) / 2 = 2, so it covers columns
      // 3 to 6 and rows 2 and 3. All sides divide evenly, which leaves no rounding to decide.
      const bool covered = x >= 3 && x < 7 && y >= 2 && y < 4;
      const std::uint8_t* expected = covered ? logoColour.data() : page.at(x, y);
      EXPECT_TRUE(std::equal(expected, expected + 3, out.at(x, y))) << x << "," << y;
    }
}

// The same metadata goes into a file of each format, through the command, and is read back from
// the output. The folder keeps the pages after the loop, and the --dpi check at the end reuses
// page.png.
TEST_F(WatermarkCommand, ResolutionAndMetadataAreKept) {
  ImageMetadata metadata;
  metadata.dpiX = metadata.dpiY = 300;
  metadata.exif = enginetest::ExifBlock(1, "a page with a description");
  metadata.icc = enginetest::IccProfile();
  metadata.xmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};
  for (const auto& [format, name] : std::vector<std::pair<FileFormat, std::string>>{
           {FileFormat::Jpeg, "page.jpg"}, {FileFormat::Png, "page.png"}, {FileFormat::Tiff, "page.tif"}}) {
    const std::string input = folder_ / name;
    WritePicture(input, Pattern(20, 10, false), format, &metadata);
    const std::string out = folder_ / ("out-" + name);
    const auto outcome = Watermark({"--image", logo_, input, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
    ImageMetadata kept;
    ReadPicture(out, &kept);
    // A tolerance is needed because formats store the resolution in units of their own. PNG counts
    // whole pixels per metre: 300 dpi becomes 11811, which reads back as 299.9994.
    EXPECT_NEAR(kept.dpiX, 300, 0.5) << name;
    EXPECT_NEAR(kept.dpiY, 300, 0.5) << name;
    // TIFF keeps the EXIF sub-directory; its main directory is the file's own.
    const std::string exif(kept.exif.begin(), kept.exif.end());
    EXPECT_THAT(exif, HasSubstr(enginetest::kExifDateTaken)) << name;
    if (format != FileFormat::Tiff) {
      EXPECT_THAT(exif, HasSubstr("a page with a description")) << name;
    }
    // The profile and the XMP packet are opaque to the command here and must come back byte for
    // byte.
    EXPECT_EQ(kept.icc, metadata.icc) << name;
    EXPECT_EQ(kept.xmp, metadata.xmp) << name;
  }
  // BMP keeps the resolution (it has no room for the rest).
  WritePicture(folder_ / "page.bmp", Pattern(20, 10, false), FileFormat::Bmp, &metadata);
  ASSERT_EQ(Watermark({"--image", logo_, folder_ / "page.bmp", "-o", folder_ / "out.bmp"}).exitCode, 0);
  ImageMetadata bmp;
  ReadPicture(folder_ / "out.bmp", &bmp);
  EXPECT_NEAR(bmp.dpiX, 300, 0.5);

  // --dpi changes the scale of the text only; the file keeps its own resolution.
  ASSERT_EQ(Watermark({"--image", logo_, "--dpi", "72", folder_ / "page.png", "-o", folder_ / "dpi.png"}).exitCode, 0);
  ImageMetadata dpi;
  ReadPicture(folder_ / "dpi.png", &dpi);
  EXPECT_NEAR(dpi.dpiX, 300, 0.5);
}

// Uses a page with an alpha channel and checks two things at each pixel: its alpha is unchanged,
// even beneath the logo, and its colour is the logo's where the logo lies.
TEST_F(WatermarkCommand, AlphaIsKeptAndTheColourPlanesAreDrawn) {
  const Picture page = Pattern(10, 6, true);
  const std::string input = folder_ / "page.png";
  WritePicture(input, page, FileFormat::Png);
  for (const std::string format : {"png", "tiff", "webp"}) {
    const std::string out = folder_ / ("out." + format);
    const auto outcome =
        Watermark({"--image", logo_, "--opacity", "1", "--format", format, "--quality", "100", input, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << format << ": " << outcome.err;
    const Picture result = ReadPicture(out);
    // The loop below reads a fourth channel, so the test has to stop here if the output has none.
    ASSERT_TRUE(result.alpha) << format;
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(result.at(x, y)[3], page.at(x, y)[3]) << format << " alpha at " << x << "," << y;
        const bool covered = x >= 3 && x < 7 && y >= 2 && y < 4;
        // The colour below a fully transparent pixel cannot be seen, so it is not compared. Partly
        // transparent pixels are: at opacity 1 they must hold the full 200, which shows that the
        // page's alpha does not weaken the drawing.
        if (covered && page.at(x, y)[3] > 0) {
          EXPECT_EQ(result.at(x, y)[1], 200) << format << " green at " << x << "," << y;
        }
      }
  }
  // A format without alpha takes the colour planes.
  const auto jpeg = Watermark({"--image", logo_, input, "-o", folder_ / "out.jpg"});
  EXPECT_EQ(jpeg.exitCode, 0) << jpeg.err;
  EXPECT_FALSE(ReadPicture(folder_ / "out.jpg").alpha);
}

// Checks first that the pixels are turned without a visible watermark, then that the watermark is
// centred on the turned page and not on the stored one.
TEST_F(WatermarkCommand, ExifOrientationIsAppliedFirst) {
  // Orientation 6: the stored pixels are to be turned 90 degrees clockwise for display.
  const Picture stored = Pattern(8, 4, false);
  ImageMetadata metadata;
  metadata.exif = enginetest::ExifBlock(6, "turned for display");
  const std::string input = folder_ / "turned.png";
  WritePicture(input, stored, FileFormat::Png, &metadata);
  const auto outcome = Watermark({"--image", logo_, "--opacity", "0", input, "-o", folder_ / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  ImageMetadata written;
  // The stored 8 x 4 picture must come out 4 wide and 8 high. Its bottom left corner, stored (0,
  // 3), becomes the top left corner of the output, displayed (0, 0).
  const Picture upright = ReadPicture(folder_ / "out.png", &written);
  ASSERT_EQ(upright.width, 4u);
  ASSERT_EQ(upright.height, 8u);
  // Displayed (x, y) shows stored (y, H - 1 - x).
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      EXPECT_TRUE(std::equal(upright.at(x, y), upright.at(x, y) + 3, stored.at(y, 3 - x))) << x << "," << y;
  // The pixels are now upright, so the tag has to say 1. With the old value 6 left in place, a
  // viewer would turn the page a second time.
  EXPECT_EQ(qel::codecs::ReadExifOrientation(written.exif), 1);

  // The watermark stands on the displayed page: a 4 x 2 logo centred on 4 x 8 covers rows 3 and 4.
  const auto drawn = Watermark({"--image", logo_, "--opacity", "1", input, "-o", folder_ / "drawn.png"});
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  const Picture marked = ReadPicture(folder_ / "drawn.png");
  // The first covered row is (8 - 2) / 2 = 3, and the logo is as wide as the page, so each column
  // is covered. Row 2, just above, must equal the output of the opacity 0 run.
  for (std::uint32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(marked.at(x, 3)[1], 200);
    EXPECT_EQ(marked.at(x, 4)[1], 200);
    EXPECT_TRUE(std::equal(marked.at(x, 2), marked.at(x, 2) + 3, upright.at(x, 2)));
  }
}

// Makes runs fail at different stages, then looks for both the named output and temporary files.
// The second half covers outputs that exist before the run.
TEST_F(WatermarkCommand, FailingRunsLeaveNeitherPartialOutputNorTemporaryFile) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(64, 64, false), FileFormat::Png);

  // The encoder refuses the page after the temporary file was made: JPEG holds at most 65535 columns.
  const std::string wide = folder_ / "wide.rgb";
  // One row of 70000 pixels with 3 bytes each, exactly what --raw-size 70000x1 asks for, so the
  // input passes the size check and the failure comes from the JPEG side.
  WriteText(wide, std::string(70000 * 3, '\x40'));
  const auto tooWide = Watermark({"--image", logo_, "--raw-size", "70000x1", wide, "-o", folder_ / "wide.jpg"});
  EXPECT_EQ(tooWide.exitCode, 1);
  EXPECT_THAT(tooWide.err, HasSubstr("wide.rgb: "));
  EXPECT_FALSE(Exists(folder_ / "wide.jpg"));

  // Not enough memory for the page, even in bands of one row (the logo, with libpng's working
  // memory, fits in 48K).
  const auto starved = RunQel({"--memory-limit", "48K", "watermark", "--image", logo_, input, "-o", folder_ / "starved.png"});
  EXPECT_EQ(starved.exitCode, 1);
  EXPECT_THAT(starved.err, HasSubstr("page.png: "));
  EXPECT_FALSE(Exists(folder_ / "starved.png"));

  // A corrupt input.
  WriteText(folder_ / "corrupt.png", ReadText(input).substr(0, 200));
  // The first 200 bytes still hold the 8-byte PNG signature and the 25-byte header chunk. The file
  // is therefore recognised as a PNG of known size, and the error has to come from the picture
  // data that was cut off.
  const auto corrupt = Watermark({"--image", logo_, folder_ / "corrupt.png", "-o", folder_ / "corrupt-out.png"});
  EXPECT_EQ(corrupt.exitCode, 1);
  EXPECT_THAT(corrupt.err, HasSubstr("corrupt.png: "));
  EXPECT_FALSE(Exists(folder_ / "corrupt-out.png"));
  // One search after the three failures is enough, since a leftover from any of them would still
  // be in the folder.
  EXPECT_THAT(Leftovers(folder_.path()), ::testing::IsEmpty());

  // An existing output is kept unless --force.
  const std::string existing = folder_ / "existing.png";
  WriteText(existing, "precious");
  const auto kept = Watermark({"--image", logo_, input, "-o", existing});
  EXPECT_EQ(kept.exitCode, 0) << "an existing output is skipped, not failed";
  EXPECT_THAT(kept.err, HasSubstr("exists (use --force"));
  // Skipped files have a count of their own in the summary and do not raise the exit code.
  EXPECT_THAT(kept.err, HasSubstr("0 written, 1 skipped, 0 failed"));
  EXPECT_EQ(ReadText(existing), "precious");
  const auto forced = Watermark({"--image", logo_, input, "-o", existing, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // The old content was the word "precious", which is no picture; that the file now decodes with
  // the page's width of 64 shows it was replaced.
  EXPECT_EQ(ReadPicture(existing).width, 64u);
  EXPECT_THAT(Leftovers(folder_.path()), ::testing::IsEmpty());
}

// Starts real batches in the background, watches the output folder for the wanted moment,
// interrupts them and then examines what is left. After the interrupt each file in the folder must
// be a complete picture.
TEST_F(WatermarkCommand, InterruptedBatchesLeaveOnlyWholeOutputs) {
  std::filesystem::create_directories(folder_ / "in");
  // Pages of noise, slow enough to encode that the interrupt lands while files are being written.
  Picture noise{700, 700, false, {}};
  // Noise hardly compresses, which keeps the encoder busy; a page is 700 * 700 * 3 = 1,470,000
  // bytes. The start value is fixed, so each run of the test uses the same pages. The top 8 bits
  // of the state are taken because the low bits of such a generator repeat after short periods.
  noise.pixels.resize(noise.stride() * noise.height);
  std::uint32_t state = 12345;
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 40; ++i) WritePicture(folder_ / ("in/n" + std::to_string(i) + ".png"), noise, FileFormat::Png);

  // The interrupt is sent, as Ctrl-C sends it, to the whole process group: once a temporary file is
  // being written, or once the first output is in place.
  enum class When { WhileWriting, AfterFirstOutput };
  for (const auto& [jobs, when] : std::vector<std::pair<std::string, When>>{
           {"1", When::WhileWriting}, {"3", When::WhileWriting}, {"3", When::AfterFirstOutput}}) {
    // Each case has an output folder of its own. A finished file from an earlier case would
    // satisfy the wait for a first output at once, and the batch would skip files that already
    // exist.
    const std::string out = folder_ / ("out-" + jobs + (when == When::WhileWriting ? "-writing" : "-after"));
    // StartQel returns while the command is still running, so the loop below can watch it. Its
    // output goes to files, which keeps the error text for the failure message.
    const int pid = enginetest::StartQel({"watermark", "--image", logo_, "--compression", "9", "-j", jobs,
                                          folder_ / "in", "--out-dir", out},
                                         folder_ / "stdout", folder_ / "stderr");
    ASSERT_GT(pid, 0);
    bool sent = false;
    // At most 60000 turns with a sleep of 500 microseconds each, at least 30 seconds in all,
    // before the test gives up.
    for (int waited = 0; waited < 60000 && !sent; ++waited) {
      // The output folder may not exist yet in the first turns. With an error code the iterator is
      // then simply at its end instead of throwing, and the next turn looks again.
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(out, ignored)) {
        const bool temporary = entry.path().filename().string().find(".qel-") != std::string::npos;
        // Both sides are true or both false when the entry is of the wanted kind: a temporary name
        // while writing, a final name after the first output.
        if (temporary == (when == When::WhileWriting)) {
          // A negative id addresses the process group with that number, so workers in the group
          // get the signal as well as the parent. This needs the started command to be the leader
          // of its own group.
          kill(-pid, SIGINT);
          sent = true;
          break;
        }
      }
      if (!sent) usleep(500);
    }
    ASSERT_TRUE(sent) << "the batch never reached the point to interrupt";
    const int status = enginetest::WaitQel(pid);
    // 130 is 128 + 2, the usual exit code of a command ended by SIGINT.
    EXPECT_EQ(status, 130) << ReadText(folder_ / "stderr");
    // Looked at after the wait, when the command has ended and had its chance to remove what it
    // was writing.
    EXPECT_THAT(Leftovers(out), ::testing::IsEmpty()) << "-j " << jobs;
    std::size_t whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      EXPECT_EQ(ReadPicture(entry.path()).width, 700u) << entry.path();
      ++whole;
    }
    // All 40 outputs would mean that the batch had finished before the signal took effect, and the
    // checks above would have shown nothing about interrupts.
    EXPECT_LT(whole, 40u) << "-j " << jobs << ": the batch was not interrupted";
  }
}

// Two inputs of different formats are replaced under their own names, each keeping its format. The
// second part checks the case where an output folder would lead to the same replacement by
// accident.
TEST_F(WatermarkCommand, InPlaceReplacesTheInputsOnly) {
  const Picture page = Pattern(10, 6, false);
  WritePicture(folder_ / "a.png", page, FileFormat::Png);
  WritePicture(folder_ / "b.jpg", page, FileFormat::Jpeg);
  const auto outcome = Watermark({"--image", logo_, "--opacity", "1", "--in-place", folder_ / "a.png", folder_ / "b.jpg"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Pixel (4, 2) lies inside the centred logo, which covers columns 3 to 6 and rows 2 and 3 of a
  // 10 x 6 page.
  EXPECT_EQ(ReadPicture(folder_ / "a.png").at(4, 2)[1], 200);
  // The first four bytes are sniffed because the name says nothing about the content: b.jpg must
  // not have become a PNG. The string from ReadText is a temporary that lives until the whole
  // expression is done, so the pointer into it is valid during the call.
  EXPECT_EQ(qel::codecs::SniffFormat(reinterpret_cast<const std::uint8_t*>(ReadText(folder_ / "b.jpg").data()), 4),
            FileFormat::Jpeg);
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"a.png", "b.jpg", "logo.png"}));

  // Without --in-place, an output that is an input is refused.
  const auto refused = Watermark({"--image", logo_, folder_ / "a.png", "--out-dir", folder_.path(), "--force"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("is an input"));
}

// Builds a tree with images on three levels, hidden names and a text file, then runs it without
// and with -r. Paths in the output folder are relative to the given input folder, so
// in/sub/mid.jpg becomes sub/mid.
TEST_F(WatermarkCommand, FoldersRecursionAndOutDirKeepRelativeNames) {
  std::filesystem::create_directories(folder_ / "in/sub/deeper");
  std::filesystem::create_directories(folder_ / "in/.hidden");
  const Picture page = Pattern(6, 6, false);
  WritePicture(folder_ / "in/top.png", page, FileFormat::Png);
  WritePicture(folder_ / "in/sub/mid.jpg", page, FileFormat::Jpeg);
  WritePicture(folder_ / "in/sub/deeper/low.png", page, FileFormat::Png);
  WritePicture(folder_ / "in/.hidden/skip.png", page, FileFormat::Png);
  WritePicture(folder_ / "in/.skip.png", page, FileFormat::Png);
  WriteText(folder_ / "in/notes.txt", "not an image");

  // Without -r just the images directly in the folder are taken. Exit code 0 also shows that
  // notes.txt is passed over, not counted as a bad image.
  const auto flat = Watermark({"--image", logo_, folder_ / "in", "--out-dir", folder_ / "flat"});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  EXPECT_TRUE(Exists(folder_ / "flat/top.png"));
  EXPECT_FALSE(Exists(folder_ / "flat/sub"));

  // --format changes the ending of each output name along with its content, so the .jpg and .png
  // pages all end in .webp.
  const auto deep = Watermark({"--image", logo_, "-r", folder_ / "in", "--out-dir", folder_ / "deep", "--format", "webp"});
  ASSERT_EQ(deep.exitCode, 0) << deep.err;
  for (const std::string name : {"deep/top.webp", "deep/sub/mid.webp", "deep/sub/deeper/low.webp"})
    EXPECT_TRUE(Exists(folder_ / name)) << name;
  EXPECT_FALSE(Exists(folder_ / "deep/.hidden"));
  EXPECT_FALSE(Exists(folder_ / "deep/.skip.webp"));
  // The count of 3 stands for top, mid and low. The hidden file, the page in the hidden folder and
  // the text file are in neither number.
  EXPECT_THAT(deep.err, HasSubstr("3 written, 0 failed"));
}

// Runs the same 200 files with one worker and with four, and compares the results byte for byte,
// so neither the order of the work nor a file handled earlier by the same worker may influence an
// output.
TEST_F(WatermarkCommand, ABatchWithFourWorkersMatchesOneWorkerFileForFile) {
  std::filesystem::create_directories(folder_ / "in");
  for (int i = 0; i < 200; ++i) {
    char name[32];
    // Numbers divisible by 3 become JPEG, the others PNG. The sizes run from 12 to 18 by 9 to 13
    // pixels and the pattern is seeded with the number, so neighbouring files differ and a mix-up
    // of pages would be noticed.
    std::snprintf(name, sizeof name, "in/p%03d.%s", i, i % 3 == 0 ? "jpg" : "png");
    WritePicture(folder_ / name, Pattern(12 + i % 7, 9 + i % 5, false, static_cast<unsigned>(i)),
                 i % 3 == 0 ? FileFormat::Jpeg : FileFormat::Png);
  }
  // One bad file among them is reported by name, and the rest go on.
  WriteText(folder_ / "in/p100.png", "broken");
  const auto one = Watermark({"--image", logo_, "-j", "1", folder_ / "in", "--out-dir", folder_ / "one"});
  const auto four = Watermark({"--image", logo_, "-j", "4", folder_ / "in", "--out-dir", folder_ / "four"});
  for (const auto* outcome : {&one, &four}) {
    EXPECT_EQ(outcome->exitCode, 1);
    EXPECT_THAT(outcome->err, HasSubstr("p100.png: "));
    EXPECT_THAT(outcome->err, HasSubstr("199 written, 1 failed"));
    EXPECT_THAT(outcome->err, Not(HasSubstr("\r"))) << "no progress bar when not on a terminal";
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "one")) names.push_back(entry.path().filename());
  // The loop below goes over these names; without this check an empty folder would pass it.
  ASSERT_EQ(names.size(), 199u);
  for (const std::string& name : names)
    EXPECT_EQ(ReadText(folder_ / ("one/" + name)), ReadText(folder_ / ("four/" + name))) << name;
  // The loop looked up the names of the first folder in the second; the equal count rules out
  // additional files there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "four"), {}), 199);
}

// Covers the outcomes of a script for --script: it draws, it refuses a page, it lacks the
// function, or it raises an error. A refusal and an error fail the file with exit code 1; a script
// without the function is a wrong call with exit code 2.
TEST_F(WatermarkCommand, ScriptOptionRunsTheUsersFunction) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(10, 6, false), FileFormat::Png);
  // The script insists that the first entry of params carries the page it was given, then passes
  // the whole list on to Watermark. The command's other options reach the drawing through that
  // list. Returning nil and a message is how it refuses a page.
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
  // The value 200 inside the logo's rectangle shows that --image and --opacity arrived in params,
  // since the script names neither.
  EXPECT_EQ(ReadPicture(folder_ / "out.png").at(4, 2)[1], 200);

  std::filesystem::copy_file(input, folder_ / "refuse.png");
  // No --text or --image is given: a script alone counts as something to draw, unlike the "nothing
  // to draw" case in the table of wrong calls.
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
  EXPECT_FALSE(Exists(folder_ / "x.png"));
}

}  // namespace

namespace {

// Every example line of `qel watermark --help` runs, in a folder holding the files it names.
TEST(WatermarkHelp, EveryExampleRuns) {
  const auto help = RunQel({"watermark", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> examples;
  // Takes the examples from the help text itself, so a new example is run without a change here.
  // From the line after "Examples:" on, each line that starts with two spaces and "qel " counts,
  // and the two spaces are cut off.
  std::size_t at = help.out.find("Examples:");
  ASSERT_NE(at, std::string::npos);
  for (std::size_t line = help.out.find('\n', at) + 1; line < help.out.size();) {
    const std::size_t end = help.out.find('\n', line);
    const std::string text = help.out.substr(line, end - line);
    if (text.rfind("  qel ", 0) == 0) examples.push_back(text.substr(2));
    // The last line may have no newline. Its text was taken correctly, since substr stops at the
    // end of the string, but npos + 1 is 0 and would start the loop again from the top.
    if (end == std::string::npos) break;
    line = end + 1;
  }
  // Guards against a change in the layout of the help that would leave the list empty and let the
  // test pass without running anything.
  ASSERT_GE(examples.size(), 5u);

  // These are the files that the examples refer to by name. An example that reads another file
  // needs it to be created here. page.rgb holds 640 * 480 * 3 = 921,600 bytes of raw pixels.
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(64, 48, false), FileFormat::Png);
  WritePicture(folder / "scan.jpg", Pattern(64, 48, false), FileFormat::Jpeg);
  WritePicture(folder / "logo.png", Pattern(16, 8, true), FileFormat::Png);
  std::filesystem::create_directories(folder / "photos");
  std::filesystem::create_directories(folder / "drafts/old");
  WritePicture(folder / "photos/a.jpg", Pattern(40, 30, false), FileFormat::Jpeg);
  WritePicture(folder / "photos/b.png", Pattern(30, 40, false), FileFormat::Png);
  WritePicture(folder / "drafts/one.png", Pattern(20, 20, false), FileFormat::Png);
  WritePicture(folder / "drafts/old/two.png", Pattern(20, 20, false), FileFormat::Png);
  WriteText(folder / "page.rgb", std::string(640 * 480 * 3, '\x60'));
  std::filesystem::copy_file(std::string(QEL_SOURCE_DIR) + "/examples/custom_mark.lua", folder / "my_mark.lua");
  WriteText(folder / "marks.toml", "[[mark]]\ntext = \"{stem}\"\ngravity = \"southwest\"\nsize = \"5%\"\n");

  // The folder of the tested binary comes first, so the plain "qel" in the examples is that one
  // and not an installed one. PATH is tested for null because a string must not be built from a
  // null pointer.
  const std::string path = enginetest::BinFolder() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const std::string& example : examples) {
    // Exported, so that every command of a pipeline finds qel.
    const std::string command = "cd '" + folder.path() + "' && export PATH='" + path + "' && " + example + " > log 2>&1";
    // The examples run in the order of the help and in one folder, so a later one finds the
    // outputs of those before it. For a pipeline the status is that of its last command.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << example << "\n" << ReadText(folder / "log");
  }
  EXPECT_TRUE(Exists(folder / "out.png"));
  EXPECT_TRUE(Exists(folder / "marked/a.jpg"));
  EXPECT_TRUE(Exists(folder / "scan-marked.jpg"));
  EXPECT_TRUE(Exists(folder / "vertical.png"));
  // Raw output has the size of its pixels and nothing more, so a header or a missing row would
  // show here.
  EXPECT_EQ(ReadText(folder / "out.rgb").size(), 640u * 480 * 3);
  EXPECT_TRUE(Exists(folder / "serif.png"));
  EXPECT_TRUE(Exists(folder / "piped.png"));
  EXPECT_TRUE(Exists(folder / "marks.png"));
  EXPECT_TRUE(Exists(folder / "marked-twice.png"));
  EXPECT_TRUE(Exists(folder / "shared.jpg"));
}

}  // namespace

namespace {

// A batch of six good pages and one file that only has the name of a PNG. Each run over it
// therefore handles 7 files, fails one and ends with exit code 1. The logo lies outside "in", so
// it is not taken for a page.
class WatermarkOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "in");
    for (int i = 0; i < 6; ++i) WritePicture(folder_ / ("in/p" + std::to_string(i) + ".png"), Pattern(16, 16, false), FileFormat::Png);
    WriteText(folder_ / "in/bad.png", "not a picture");
    WritePicture(folder_ / "logo.png", Pattern(4, 4, false), FileFormat::Png);
  }
  ScratchFolder folder_;
};

TEST_F(WatermarkOutput, QuietPrintsOnlyErrorsAndVerboseNamesEachFile) {
  const auto quiet = RunQel({"watermark", "--image", folder_ / "logo.png", "-q", folder_ / "in", "--out-dir", folder_ / "q"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.out, "");
  // The whole error output is compared, not a part of it: with -q there is one line for the bad
  // file and no summary.
  EXPECT_EQ(quiet.err, "qel watermark: " + (folder_ / "in/bad.png") + ": not an image in a known format\n");

  const auto verbose = RunQel({"watermark", "--image", folder_ / "logo.png", "-v", folder_ / "in", "--out-dir", folder_ / "v"});
  EXPECT_EQ(verbose.exitCode, 1);
  EXPECT_EQ(verbose.out, "");
  // The division operator of the folder binds tighter than the plus signs, so both paths are
  // complete before they are joined. The text goes on with "(read " and varying figures, so the
  // comparison stops there.
  EXPECT_THAT(verbose.err, HasSubstr(folder_ / "in/p3.png" + " -> " + folder_ / "v/p3.png" + " (read "));
  EXPECT_THAT(verbose.err, HasSubstr("6 written, 1 failed"));
}

// Gives the command a pseudo-terminal as its standard error and collects what it writes there. The
// counterpart, no carriage returns when the output is not a terminal, is checked in the test with
// four workers.
TEST_F(WatermarkOutput, ProgressBarOnlyOnATerminal) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Just standard error becomes the terminal. Standard output goes to /dev/null, so what is read
    // from the master side is what the command wrote to its error output.
    dup2(terminal, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const std::string qel = enginetest::QelPath(), logo = folder_ / "logo.png", in = folder_ / "in", out = folder_ / "t";
    // execl finds the end of its arguments by a null pointer. The cast is needed because a bare
    // null constant passed through variable arguments need not have the size of a pointer.
    execl(qel.c_str(), qel.c_str(), "watermark", "--image", logo.c_str(), in.c_str(), "--out-dir", out.c_str(),
          "-j", "2", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves at once, without running the exit handlers or
    // flushing the buffers that the child copied from the test process.
    _exit(127);
  }
  // The parent has to give up its own copy of the terminal side. While any copy is open, the read
  // below would keep waiting after the command has ended.
  close(terminal);
  std::string seen;
  char buffer[4096];
  // On Linux the read fails once the last terminal descriptor is closed, and a result of 0 or less
  // ends the loop. Reading comes before waiting for the child, which could otherwise block on a
  // full terminal buffer and never end.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
  close(master);
  EXPECT_EQ(enginetest::WaitQel(child), 1);
  EXPECT_THAT(seen, HasSubstr("\r["));
  // The failed file counts as done as well: six pages and bad.png make 7.
  EXPECT_THAT(seen, HasSubstr("7/7"));
  EXPECT_THAT(seen, HasSubstr("files/s"));
  EXPECT_THAT(seen, HasSubstr("bad.png: not an image"));
  // The error line stands on its own, not glued to the bar.
  EXPECT_THAT(seen, ::testing::ContainsRegex("\r\x1b\\[Kqel watermark: [^\r]*bad.png"));
}

}  // namespace

namespace {

// Runs one job twice, without a limit and with a tight one, and expects identical files. The
// memory limit may change how the page is processed but not the result.
TEST(WatermarkMemory, ATightLimitSpoolsAndGivesTheSameFile) {
  ScratchFolder folder;
  ScratchFolder temporary;
  WritePicture(folder / "page.png", Pattern(600, 600, false), FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(50, 20, false), FileFormat::Png);
  const std::vector<std::string> job = {"watermark", "--image", folder / "logo.png", "--opacity", "60%",
                                        "--format", "bmp", folder / "page.png", "-o"};
  // The job ends in "-o", so appending the name completes the command line, and both runs share
  // all their other arguments.
  auto withOutput = [&](const std::string& out) {
    std::vector<std::string> arguments = job;
    arguments.push_back(out);
    return arguments;
  };
  const auto free = RunQel(withOutput(folder / "free.bmp"));
  ASSERT_EQ(free.exitCode, 0) << free.err;
  // The page is about 1 MiB: 2.5 MiB holds it, its copy and a few bands, not a page-high band.
  std::vector<std::string> limited = {"--memory-limit", "2560K"};
  // --memory-limit belongs before the subcommand, so the rest of the job is appended after it.
  for (const std::string& argument : withOutput(folder / "limited.bmp")) limited.push_back(argument);
  // Both variables point at an empty folder of the test's own, so that a file left there can come
  // from this run alone.
  const auto tight = RunQel(limited, {"TMPDIR=" + temporary.path(), "TMP=" + temporary.path()});
  ASSERT_EQ(tight.exitCode, 0) << tight.err;
  EXPECT_EQ(ReadText(folder / "limited.bmp"), ReadText(folder / "free.bmp"));
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty()) << "a spool file was left";
}

TEST(WatermarkInputs, GreyAndSixteenBitPagesBecomeEightBitColour) {
  ScratchFolder folder;
  // A 16-bit grey PNG, written by hand: each row a filter byte and big-endian samples.
  const std::string make =
      "python3 -c \"import zlib,struct\n"
      "w,h=6,4\n"
      "raw=b''.join(b'\\\\0'+b''.join(struct.pack('>H',(x*40+y*10)*256+0x7f) for x in range(w)) for y in range(h))\n"
      "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
      "open('" + (folder / "grey16.png") + "','wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,16,0,0,0,0))"
      "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\"";
  // The script passes through three readers. Four backslashes in the C++ source are two in the
  // shell's double quotes and one for Python, so the filter byte arrives there as a zero byte. The
  // test fails here if python3 cannot be run.
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The page also serves as the watermark. At opacity 0 it leaves no trace in the pixels, and the
  // run reads a 16-bit grey file in both roles.
  const auto outcome = RunQel({"watermark", "--image", folder / "grey16.png", "--opacity", "0", folder / "grey16.png",
                               "-o", folder / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const Picture out = ReadPicture(folder / "out.png");
  ASSERT_EQ(out.width, 6u);
  // A sample is value * 256 + 127, so its high byte is the value expected in all three channels,
  // at most 5 * 40 + 3 * 10 = 230. The low byte of 127 is just below one half, so rounding to the
  // nearest value gives the same result as dropping it.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, y)[c], x * 40 + y * 10) << x << "," << y;
}

}  // namespace

namespace {

// With --image-opacity the image is drawn in a second pass over the text; that pass works on the
// part of the page the image covers. The file must equal two whole-page passes made by a script.
TEST(WatermarkTwoPasses, TheImagePassOnACropEqualsAWholePagePass) {
  // The script draws the text and the image in two passes over the whole page, with the same
  // values as the command's options below. Its angles have the opposite sign: -45 in the script
  // stands for --angle 45. The command names no font, so its default must come out as the script's
  // DejaVu Sans for the files to match.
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
  // The sizes are chosen around the centring. 10 on 101 columns starts at 45.5, between two
  // pixels, while 10 x 6 on 100 x 80 starts at whole ones. The 36 x 10 logo turned by 45 degrees
  // is about 46 * 0.71 = 32.5 high and so reaches beyond a page of 30 rows.
  for (const Case& c : {Case{101, 77, 10, 5}, Case{100, 80, 10, 6}, Case{64, 64, 7, 30}, Case{40, 30, 36, 10}}) {
    const std::string name = std::to_string(c.pageWidth) + "x" + std::to_string(c.pageHeight);
    WritePicture(folder / (name + ".png"), Pattern(c.pageWidth, c.pageHeight, false), FileFormat::Png);
    const std::string logo = folder / (name + "-logo.png");
    WritePicture(logo, Pattern(c.logoWidth, c.logoHeight, true, 7), FileFormat::Png);
    const auto command = RunQel({"watermark", "--text", "Two passes", "--size", "12", "--dpi", "96", "--color", "white",
                                 "--opacity", "35%", "--angle", "45", "--image", logo, "--image-opacity", "50%",
                                 folder / (name + ".png"), "-o", folder / (name + "-command.png")});
    ASSERT_EQ(command.exitCode, 0) << name << ": " << command.err;
    // The script has no --image to take the logo from, so its path travels in the environment
    // variable LOGO.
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
  // On the 120 x 80 page the 60 x 8 bar is centred over columns 30 to 89 and rows 36 to 43. The
  // page's first channel is 255 and the bar's is 0, which is what the search for inked rows relies
  // on.
  Picture white{120, 80, false, std::vector<std::uint8_t>(120 * 80 * 3, 255)};
  WritePicture(folder / "page.png", white, FileFormat::Png);
  Picture bar{60, 8, false, {}};
  for (int i = 0; i < 60 * 8; ++i) bar.pixels.insert(bar.pixels.end(), {0, 0, 200});  // blue
  WritePicture(folder / "bar.png", bar, FileFormat::Png);
  // Runs the command with additional options and returns the decoded result. --force matters
  // because turned.png is written twice: without it the second run would skip the file and the
  // first picture would be examined again. The check inside is an EXPECT, since an ASSERT cannot
  // be used in a function that returns a value.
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
    // Rows count downwards, so the last match is the lowest one. The result is -1 for a column
    // without ink.
    int row = -1;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      if (picture.at(x, y)[0] < 128) row = static_cast<int>(y);
    }
    return row;
  };
  const Picture upright = draw({}, "upright.png");
  // --image-angle 0 has to win over --angle 30, so this picture must equal the one drawn without
  // any angle.
  EXPECT_EQ(MaxDifference(draw({"--angle", "30", "--image-angle", "0"}, "kept.png"), upright), 0);
  // Establishes the starting point: rows 36 to 43 are covered, so both ends of the lower edge are
  // at 43. Columns 35 and 85 are 50 apart and inside the bar.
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
  // As in the test above, a script makes the reference in two whole-page passes. Text and image
  // are both placed southeast with margin 3, in the command through --gravity and --margin.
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
  // The values are the script's angles. The command counts the other way round, so the minus sign
  // is cut off for --image-angle: -30 in the script goes with 30 in the command. Both turns write
  // the same file names, hence the -f.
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

namespace {

// Names created in a folder while the object lives (inotify).
class CreatedNames {
 public:
  // Non-blocking, so that Take can read until nothing is left and return instead of waiting for
  // more. Close-on-exec keeps the descriptor out of the commands the test starts.
  explicit CreatedNames(const std::string& folder) : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The watch covers the folder itself and not its subfolders, and reports creations from this
    // call on. The object therefore has to exist before the command is started.
    inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE);
  }
  ~CreatedNames() { close(descriptor_); }
  // The object owns its descriptor and closes it once; a copy would close the same number a second
  // time.
  CreatedNames(const CreatedNames&) = delete;
  CreatedNames& operator=(const CreatedNames&) = delete;
  // Empties the queue of events and returns the names in the order they came. A file that has been
  // deleted in the meantime is still reported, which a listing of the folder could not do.
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    // The events are read in place through a cast, so the buffer needs their alignment. The system
    // pads each name so that the following event is aligned too.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = read(descriptor_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.emplace_back(event->name);
        // Events have no fixed size: len counts the name with its padding of null bytes, and is 0
        // when there is no name. The string above ends at the first null byte, so the padding does
        // not get into it.
        at += sizeof(inotify_event) + event->len;
      }
    return names;
  }

 private:
  int descriptor_;
};

// Shows that --low-memory really goes through a temporary file, which the equal result alone would
// not prove, and that the drawing is not changed by it. The page has 1800 * 1700 * 3 = 9,180,000
// bytes of pixels.
TEST(WatermarkMemory, LowMemoryDrawsLargePagesThroughTheSpoolAndGivesTheSameFile) {
  ScratchFolder folder;
  ScratchFolder temporary;
  WritePicture(folder / "page.png", Pattern(1800, 1700, false), FileFormat::Png);  // about 9 MB of pixels
  WritePicture(folder / "logo.png", Pattern(50, 20, false), FileFormat::Png);
  const std::vector<std::string> environment = {"TMPDIR=" + temporary.path(), "TMP=" + temporary.path()};
  auto run = [&](const std::string& out, bool low) {
    std::vector<std::string> arguments = {"watermark", "--image", folder / "logo.png", "--format", "bmp",
                                          folder / "page.png", "-o", out};
    if (low) arguments.push_back("--low-memory");
    // Made before the command runs and asked after it, so creations during the whole run are
    // recorded, including a spool file that is gone by the end.
    CreatedNames created(temporary.path());
    const auto outcome = RunQel(arguments, environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    return created.Take();
  };
  const auto normal = run(folder / "normal.bmp", false);
  const auto low = run(folder / "low.bmp", true);
  EXPECT_THAT(normal, ::testing::IsEmpty()) << "the page fits in one band";
  ASSERT_EQ(low.size(), 1u);
  // rfind with position 0 can match at the very start only, so a result of 0 means that the name
  // begins with "qelt_".
  EXPECT_EQ(low[0].rfind("qelt_", 0), 0u) << low[0];
  EXPECT_EQ(ReadText(folder / "low.bmp"), ReadText(folder / "normal.bmp"));
  // The low-memory run did create a file here, so an empty folder now means that it was removed.
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty());
}

}  // namespace

namespace {

// Checks that the loss of a whole worker process costs a batch one file. The input that was being
// processed is reported by name, and the remaining ones are still written.
TEST(WatermarkBatch, AWorkerThatDiesFailsItsFileAndTheOthersGoOn) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder / "in");
  for (const std::string name : {"a", "b", "crash", "c", "d", "e"})
    WritePicture(folder / ("in/" + name + ".png"), Pattern(20, 20, false), FileFormat::Png);
  // os.exit ends the process on the spot, so the worker cannot send back an error as it could for
  // a raised one; the parent has to notice the end itself.
  WriteText(folder / "mark.lua",
            "function watermark(page, params, info)\n"
            "  if info.input:find('crash') then os.exit(9) end\n"
            "  return Watermark(unpack(params))\n"
            "end\n");
  const auto outcome = RunQel({"watermark", "--script", folder / "mark.lua", "--text", "x", "-j", "2",
                               folder / "in", "--out-dir", folder / "out"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("crash.png: the worker process ended"));
  // With two workers and six files there is still work to hand out after one of them dies. Five
  // written files mean that none of it was lost.
  EXPECT_THAT(outcome.err, HasSubstr("5 written, 1 failed"));
  for (const std::string name : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(Exists(folder / ("out/" + name + ".png"))) << name;
  EXPECT_FALSE(Exists(folder / "out/crash.png"));
}

}  // namespace

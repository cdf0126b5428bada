// The command-line units in-process: what the watermark options parse into, byte sizes and log
// levels, and the format names the command accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <log4cplus/loglevel.h>

#include "engine/base/byte_size.h"
#include "engine/cli/logging_setup.h"
#include "engine/options/watermark_options.h"

using qel::engine::ParseOutcome;
using qel::engine::WatermarkOptions;
using qel::engine::LegibilityOptions;

namespace {

// Parses with standard error captured, so messages can be compared and do not clutter the test
// output. GoogleTest allows one such capture at a time, so it must be ended before Parse is called
// again. Without an errors pointer the text is dropped, and a failed parse then shows just its
// outcome.
ParseOutcome Parse(const std::vector<std::string>& arguments, WatermarkOptions& options, int& exitCode,
                   std::string* errors = nullptr) {
  ::testing::internal::CaptureStderr();
  const ParseOutcome outcome = qel::engine::ParseWatermarkOptions(arguments, options, exitCode);
  const std::string written = ::testing::internal::GetCapturedStderr();
  if (errors != nullptr) *errors = written;
  return outcome;
}

}  // namespace

// One command line sets many options at once, so a value stored in the wrong field shows up;
// italic, imageOpacity, font and force are not given and must hold their defaults.
TEST(WatermarkOptionsUnit, EveryValueLandsInItsFieldAndTheRestKeepTheirDefaults) {
  WatermarkOptions options;
  int exitCode = -1;
  // The text argument holds a backslash and an n, two characters, as a shell would pass them. The
  // parser turns them into the line break that the check below expects.
  ASSERT_EQ(Parse({"--text", "TOP\\nSECRET", "--size", "30", "--bold", "--color", "gold", "--opacity", "35%",
                   "--angle", "-45", "--dpi", "300", "--quality", "80", "--compression", "2", "--format", "JPG",
                   "-j", "3", "--threads", "2", "--low-memory", "a.png", "b.png", "--out-dir", "out"},
                  options, exitCode),
            ParseOutcome::Run);
  EXPECT_EQ(options.text, "TOP\nSECRET");
  EXPECT_EQ(options.size, 30);
  EXPECT_TRUE(options.bold);
  EXPECT_FALSE(options.italic);
  // Colours are packed as 0xRRGGBB, so gold is red FF, green D7, blue 00.
  EXPECT_EQ(options.colour, 0xFFD700u);
  EXPECT_DOUBLE_EQ(options.opacity, 0.35);
  // Stays empty when --image-opacity is not given, even though --opacity is: the parser does not
  // copy one into the other, and code that reads it has to handle the missing value.
  EXPECT_FALSE(options.imageOpacity.has_value());
  EXPECT_EQ(options.angle, -45);
  EXPECT_EQ(options.dpi, 300);
  EXPECT_EQ(options.quality, 80);
  EXPECT_EQ(options.compression, 2);
  // Stored under the canonical name, not as typed, so later code can compare it without caring
  // about case or the short form.
  EXPECT_EQ(options.format, "jpeg");
  EXPECT_EQ(options.jobs, 3);
  EXPECT_EQ(options.threads, 2u);
  EXPECT_TRUE(options.lowMemory);
  // The two names stand between options, and "out" after --out-dir is taken as that option's
  // value, not as a third input.
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(options.outDir, "out");
  EXPECT_EQ(options.font, "DejaVu Sans");
  EXPECT_FALSE(options.force);
}

// The exit code starts at -1 so that the 2 is known to come from the parser. A bare 2 is read on
// the scale of 0 to 1 and refused, not taken as 2%.
TEST(WatermarkOptionsUnit, ABadValueStopsWithExitCode2AndOneLine) {
  WatermarkOptions options;
  int exitCode = -1;
  std::string errors;
  EXPECT_EQ(Parse({"--text", "x", "--opacity", "2", "a.png", "-o", "b.png"}, options, exitCode, &errors),
            ParseOutcome::Exit);
  EXPECT_EQ(exitCode, 2);
  // The whole captured text is compared, so a second line, a usage text or a missing line break
  // would fail.
  EXPECT_EQ(errors, "qel watermark: --opacity: '2' is not 0 to 1 or 0% to 100%\n");
}

TEST(ByteSizeUnit, SizesAsPeopleWriteThem) {
  // An empty optional stands for a refused text. Units are powers of 1024, in either case and with
  // or without B or iB: 512k is 524288. The large values are widened to size_t before the shift,
  // as a 32-bit value cannot be shifted by 40. The last two overflow in different places: one in
  // its digits, the other when 17179869184, which is 2^34, is multiplied by 2^30.
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"512k", 512u << 10},
      {"64M", std::size_t{64} << 20},
      {"64MiB", std::size_t{64} << 20},
      {"2GB", std::size_t{2} << 30},
      {"1T", std::size_t{1} << 40},
      {"10B", 10},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"1.5G", std::nullopt},
      {"12Q", std::nullopt},
      {"1BB", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"17179869184G", std::nullopt},          // 2^64 bytes
  };
  // Optional is compared with optional, so a size of zero and a refusal stay apart: "0" must give
  // a value, the empty text none.
  for (const auto& [text, bytes] : cases) EXPECT_EQ(qel::engine::ParseByteSize(text), bytes) << text;
}

// The return value says whether the name is known, and the level comes back through the reference.
// After an unknown name just the return value is checked, so callers should not read the level
// then.
TEST(LogLevelUnit, NamesInAnyCase) {
  int level = -1;
  EXPECT_TRUE(qel::engine::ParseLogLevel("debug", level));
  EXPECT_EQ(level, log4cplus::DEBUG_LOG_LEVEL);
  EXPECT_TRUE(qel::engine::ParseLogLevel("OFF", level));
  EXPECT_EQ(level, log4cplus::OFF_LOG_LEVEL);
  EXPECT_FALSE(qel::engine::ParseLogLevel("LOUD", level));
}

TEST(FormatNamesUnit, CanonicalNamesExtensionsAndPaths) {
  using qel::engine::CanonicalFormatName;
  using qel::engine::ExtensionForFormat;
  using qel::engine::FormatOfPath;
  EXPECT_EQ(CanonicalFormatName("JPG"), "jpeg");
  // A leading dot is accepted, so an extension can be passed as it stands in a file name. An
  // unknown name gives the empty string, not an error.
  EXPECT_EQ(CanonicalFormatName(".tif"), "tiff");
  EXPECT_EQ(CanonicalFormatName("raw"), "rgb");
  EXPECT_EQ(CanonicalFormatName("tga"), "");
  // The way back from a canonical name to a file name: jpeg is shortened to jpg, while png is the
  // same in both.
  EXPECT_EQ(ExtensionForFormat("jpeg"), "jpg");
  EXPECT_EQ(ExtensionForFormat("png"), "png");
  EXPECT_EQ(FormatOfPath("scans/Page.PNG"), "png");
  // The last dot belongs to the folder, not to the file. Searching the whole path for a dot would
  // take "v2/page" as the extension.
  EXPECT_EQ(FormatOfPath("scans.v2/page"), "");
  EXPECT_EQ(FormatOfPath("page.RGB"), "rgb");
}

// Several options take either a percentage or a plain number, and the form decides which field is
// filled: the --size of 4% goes to sizeShare, while a plain 30 goes to options.size.
TEST(WatermarkOptionsUnit, PlacementValuesLandInTheirFields) {
  WatermarkOptions options;
  int exitCode = -1;
  ASSERT_EQ(Parse({"--text", "x", "--gravity", "SouthEast", "--margin", "3%", "--offset", "-20,10.5", "--size", "4%",
                   "--image", std::string(QEL_SOURCE_DIR) + "/samples/logo.png", "--image-scale", "30%", "a.png",
                   "-o", "b.png"},
                  options, exitCode),
            ParseOutcome::Run);
  const auto& placement = options.placement;
  EXPECT_EQ(placement.gravity, "southeast");
  // Asserted first, because the optional is dereferenced in the next lines.
  ASSERT_TRUE(placement.margin.has_value());
  EXPECT_TRUE(placement.margin->percent);
  // A percentage is kept as such and resolved when a length is known: 3% of 200 is 6.
  EXPECT_DOUBLE_EQ(placement.margin->In(200), 6);
  EXPECT_DOUBLE_EQ(placement.offsetX, -20);
  EXPECT_DOUBLE_EQ(placement.offsetY, 10.5);
  EXPECT_DOUBLE_EQ(placement.sizeShare, 0.04);
  EXPECT_DOUBLE_EQ(placement.imageWidthShare, 0.3);

  // A fresh object, so that nothing from the first parse can satisfy these checks; the first
  // line's --gravity and --margin could not be given together with --tile anyway.
  WatermarkOptions tiled;
  ASSERT_EQ(Parse({"--text", "x", "--tile", "--tile-gap", "40,5%", "--tile-stagger", "--fit", "80%",
                   "--image-scale", "0.5", "a.png", "-o", "b.png"},
                  tiled, exitCode),
            ParseOutcome::Run);
  EXPECT_TRUE(tiled.placement.tile);
  EXPECT_TRUE(tiled.placement.stagger);
  // The two gaps are resolved separately: 40 is pixels and stays 40 whatever the length, 5% of
  // 1000 is 50.
  EXPECT_DOUBLE_EQ(tiled.placement.gapX.In(1000), 40);
  EXPECT_DOUBLE_EQ(tiled.placement.gapY.In(1000), 50);
  EXPECT_DOUBLE_EQ(tiled.placement.fitShare, 0.8);
  // 0.5 without a percent sign is a factor of the image's size and lands here; the 30% above went
  // to imageWidthShare.
  EXPECT_DOUBLE_EQ(tiled.placement.imageFactor, 0.5);

  // The image takes the text's angle unless --image-angle gives its own (0 keeps it upright).
  const std::vector<std::pair<std::vector<std::string>, int>> angles = {
      {{}, 0}, {{"--angle", "30"}, 30}, {{"--angle", "30", "--image-angle", "0"}, 0},
      {{"--image-angle", "-45"}, -45}, {{"--angle", "10", "--image-angle", "360"}, 360},
      {{"--vertical", "--image-angle", "15"}, 15}};
  // An explicit 0 must differ from no value: with --angle 30, leaving out --image-angle gives 30,
  // and --image-angle 0 gives 0. The bound of 360 is accepted.
  for (const auto& [extra, expected] : angles) {
    std::vector<std::string> arguments = {"--text", "x", "a.png", "-o", "b.png"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    WatermarkOptions turned;
    ASSERT_EQ(Parse(arguments, turned, exitCode), ParseOutcome::Run) << expected;
    EXPECT_EQ(turned.placement.imageAngle, expected);
  }
}

TEST(WatermarkOptionsUnit, LegibilityOptionsAreReadWithTheirDefaults) {
  WatermarkOptions options;
  int exitCode = -1;
  // The third part of --shadow may be a blur or a colour. "gold" is not a number, so it becomes
  // the colour and the blur stays 0; in the second parse, 6 becomes the blur and the colour stays
  // black.
  ASSERT_EQ(Parse({"--text", "x", "--stroke", "2.5", "--shadow", "-3,4,gold", "--align", "Right", "--line-spacing", "1.5",
                   "a.png", "-o", "b.png"},
                  options, exitCode),
            ParseOutcome::Run);
  const LegibilityOptions& legibility = options.placement.legibility;
  EXPECT_DOUBLE_EQ(legibility.strokeWidth, 2.5);
  // With just a width given, the stroke is black.
  EXPECT_EQ(legibility.strokeColour, 0u);
  EXPECT_TRUE(legibility.shadow);
  EXPECT_DOUBLE_EQ(legibility.shadowX, -3);
  EXPECT_DOUBLE_EQ(legibility.shadowY, 4);
  EXPECT_DOUBLE_EQ(legibility.shadowBlur, 0);
  EXPECT_EQ(legibility.shadowColour, 0xFFD700u);
  EXPECT_EQ(legibility.align, "right");
  EXPECT_DOUBLE_EQ(legibility.lineSpacing, 1.5);

  WatermarkOptions blurred;
  ASSERT_EQ(Parse({"--text", "x", "--stroke", "1,#ffffff", "--shadow", "2,2,6", "a.png", "-o", "b.png"}, blurred, exitCode),
            ParseOutcome::Run);
  EXPECT_EQ(blurred.placement.legibility.strokeColour, 0xFFFFFFu);
  EXPECT_DOUBLE_EQ(blurred.placement.legibility.shadowBlur, 6);
  EXPECT_EQ(blurred.placement.legibility.shadowColour, 0u);
}

TEST(WatermarkOptionsUnit, BadOrConflictingPlacementIsRefusedByName) {
  // Each case should fail for the one reason it names. The gap 4,4 is well formed, so what refuses
  // it is the missing --tile; the gap 4 comes with --tile, so what refuses it is its form. Some
  // expected texts stop early and leave the rest of the message free.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--gravity", "top"}, "--gravity: 'top' is not one of center"},
      {{"--margin", "-4"}, "--margin: '-4' is not pixels or a percentage"},
      {{"--offset", "3"}, "--offset: '3' is not X,Y"},
      {{"--offset", "1,2,3"}, "--offset: '1,2,3' is not X,Y"},
      {{"--size", "0%"}, "--size: '0%' is not a share"},
      {{"--fit", "80"}, "--fit: '80' is not a share"},
      {{"--fit", "80%", "--size", "20"}, "--fit and --size cannot be combined"},
      {{"--image-scale", "-1"}, "--image-scale: '-1' is not a factor"},
      {{"--image-scale", "150%"}, "--image-scale: '150%' is not a share"},
      {{"--tile-gap", "4,4"}, "--tile-gap needs --tile"},
      {{"--tile", "--tile-gap", "4"}, "--tile-gap: '4' is not X,Y"},
      {{"--tile-stagger"}, "--tile-stagger needs --tile"},
      {{"--tile", "--gravity", "north"}, "--gravity cannot be combined with --tile"},
      {{"--tile", "--margin", "5"}, "--margin cannot be combined with --tile"},
      {{"--image-angle", "400"}, "--image-angle: '400' is not degrees from -360 to 360"},
      {{"--image-angle", "-360.5"}, "--image-angle: '-360.5' is not degrees"},
      {{"--image-angle", "up"}, "--image-angle: 'up' is not degrees"},
      {{"--stroke", "0"}, "--stroke: '0' is not W[,COLOUR]"},
      {{"--stroke", "2,nocolour"}, "--stroke: '2,nocolour' is not W[,COLOUR]"},
      {{"--stroke", "2,red,3"}, "--stroke: '2,red,3' is not W[,COLOUR]"},
      {{"--shadow", "3"}, "--shadow: '3' is not X,Y[,BLUR][,COLOUR]"},
      {{"--shadow", "3,3,-1"}, "--shadow: '3,3,-1' is not X,Y[,BLUR][,COLOUR]"},
      {{"--shadow", "3,3,2,#12"}, "--shadow: '3,3,2,#12' is not X,Y[,BLUR][,COLOUR]"},
      {{"--align", "justify"}, "--align: 'justify' is not one of left, center, right"},
      {{"--line-spacing", "0"}, "--line-spacing: '0' is not a factor"},
  };
  for (const auto& [extra, expected] : cases) {
    std::vector<std::string> arguments = {"--text", "x", "a.png", "-o", "b.png"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // New for each case, so values stored before an earlier refusal cannot lead to a conflict
    // here.
    WatermarkOptions options;
    int exitCode = -1;
    std::string errors;
    EXPECT_EQ(Parse(arguments, options, exitCode, &errors), ParseOutcome::Exit) << expected;
    EXPECT_EQ(exitCode, 2) << expected;
    EXPECT_THAT(errors, ::testing::HasSubstr(expected));
    // Besides naming the option and the value, each of these messages must show an example of a
    // right one, so a new case added to the table needs that in its message too.
    EXPECT_THAT(errors, ::testing::HasSubstr("e.g."));
  }
}

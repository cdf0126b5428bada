// The command line's habits: the last of a repeated option wins, a mistyped option is answered with
// the nearest, a global option after the command is told where it goes, standard output carries
// data only, and the other spellings of colours, angles, places and offsets draw what their usual
// spelling draws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the qel program once or more per test and judges it from outside: exit code, the two output
// streams and the files it leaves. SetUp draws one 96 by 64 page into a folder that is new for
// each test. Drawn adds that page and an output path to the options, and Watermark puts the
// command in front and starts the process. Two spellings count as the same when Drawn returns
// equal bytes for both. Output names have to differ within a test unless a skip is wanted, because
// qel leaves an existing output alone without --force.
class CommandLineHabits : public ::testing::Test {
 protected:
  void SetUp() override { WritePicture(input_, Pattern(96, 64, false), FileFormat::Png); }
  Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "watermark");
    return RunQel(arguments);
  }
  // The bytes written for the arguments (with the input and an output of that name added).
  std::string Drawn(std::vector<std::string> arguments, const std::string& name) {
    // The list came in by value, so adding to it leaves the caller's options as they were.
    arguments.push_back(input_);
    arguments.push_back("-o");
    // The ending of the name picks the format: the tests here get PNG or JPEG through it.
    arguments.push_back(folder_ / name);
    const Outcome outcome = Watermark(arguments);
    // An EXPECT, as a fatal ASSERT cannot be used in a function that returns a value. After a
    // failed run the caller still gets a string, empty if no file was written.
    EXPECT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
    return Exists(folder_ / name) ? ReadText(folder_ / name) : std::string();
  }
  ScratchFolder folder_;
  // Declared after folder_ because its initialiser reads it, and members are initialised in the
  // order of their declaration.
  const std::string input_ = folder_ / "page.png";
};

TEST_F(CommandLineHabits, RefusalsSayWhatWasMeant) {
  const std::string out = folder_ / "out.png";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each message is a part of the expected text, so a case may give just the option's name where
  // the rest of the wording does not matter to it.
  const Case cases[] = {
      {{"--txt", "x", input_, "-o", out}, "unknown option --txt: did you mean --text?"},
      {{"--text", "x", "--grav", "south", input_, "-o", out}, "did you mean --gravity?"},
      {{"--text", "x", "--opacty=0.5", input_, "-o", out}, "unknown option --opacty: did you mean --opacity?"},
      {{"--text", "x", "--frobnicate", input_, "-o", out}, "unknown option --frobnicate (qel watermark --help"},
      {{"--text", "x", "--memory-limit", "64M", input_, "-o", out},
       "--memory-limit is an option of qel itself and goes before the command: qel --memory-limit 64M watermark"},
      {{"--text", "x", "--log-level=INFO", input_, "-o", out}, "qel --log-level=INFO watermark"},
      {{"--text", "x", input_, "-o", out, "--format", "jpeg"},
       "-o " + out + " is named as png and --format says jpeg: name the output .jpg"},
      {{"--text", "x", input_, "-o", folder_ / "out.tif", "--format", "png"}, "is named as tiff and --format says png"},
      {{"--text", "x", "--subsampling", "411", input_, "-o", out}, "--subsampling: '411' is not 444, 422 or 420"},
      {{"--text", "x", "--color", "rgba(1,2,3)", input_, "-o", out}, "--color: 'rgba(1,2,3)' is not a colour"},
      {{"--text", "x", "--color", "rgb(256,0,0)", input_, "-o", out}, "--color"},
      {{"--text", "x", "--color", "#11223344x", input_, "-o", out}, "--color"},
      {{"--text", "x", "--angle", "360.5", input_, "-o", out}, "--angle: '360.5' is not degrees from -360 to 360"},
      {{"--text", "x", "--gravity", "upleft", input_, "-o", out}, "--gravity: 'upleft' is not one of"},
      {{"--text", "x", "--offset", "+10+", input_, "-o", out}, "--offset: '+10+' is not X,Y or +X+Y"},
      {{"--text", "x", "--offset", "+10+5+2", input_, "-o", out}, "--offset"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Watermark(c.arguments);
    // Exit code 2 marks a refused command line, and it comes with an empty standard output and no
    // picture.
    EXPECT_EQ(outcome.exitCode, 2) << c.message << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(Exists(out)) << c.message;
  }
}

TEST_F(CommandLineHabits, TheLastOfARepeatedOptionWinsAndRepeatableOnesAddUp) {
  const std::string last = Drawn({"--text", "A", "--size", "20", "--bold", "--color", "red"}, "last.png");
  EXPECT_EQ(Drawn({"--text", "Z", "--text", "A", "--size", "9", "--size", "20", "--bold", "--bold", "--color", "blue",
                   "--color", "red"},
                  "repeated.png"),
            last);
  // The control: with size 9 the picture has to differ. Without it, the equality above would also
  // hold if --size had no effect at all.
  EXPECT_NE(Drawn({"--text", "A", "--size", "9", "--bold", "--color", "red"}, "first.png"), last);
  // Global options too.
  const Outcome global = RunQel({"--memory-limit", "1K", "--memory-limit", "0", "watermark", "--text", "A", input_, "-o",
                                 folder_ / "global.png"});
  EXPECT_EQ(global.exitCode, 0) << global.err;
  // --mark adds a mark each time, INPUT an input.
  const std::string two = Drawn({"--mark", "text=A;gravity=north", "--mark", "text=B;gravity=south"}, "two.png");
  EXPECT_NE(two, Drawn({"--mark", "text=B;gravity=south"}, "one.png"));
  // Takes last.png, drawn at the top of this test, as the second input. Two inputs go to a folder,
  // where each keeps its own name.
  const Outcome inputs = Watermark({"--text", "A", input_, folder_ / "last.png", "--out-dir", folder_ / "both"});
  EXPECT_EQ(inputs.exitCode, 0) << inputs.err;
  EXPECT_TRUE(Exists(folder_ / "both/page.png"));
  EXPECT_TRUE(Exists(folder_ / "both/last.png"));
}

TEST_F(CommandLineHabits, OtherSpellingsDrawWhatTheUsualOneDraws) {
  struct Case {
    std::vector<std::string> other, usual;
  };
  // Angles are expected to go to the nearest whole degree: 22.6 draws as 23 and -10.4 as -10. The
  // rgba case with 50% and no --opacity equals 0.25, which holds only while the default opacity is
  // 0.5.
  const Case cases[] = {
      {{"--color", "rgb(255, 0, 0)"}, {"--color", "red"}},
      {{"--color", "#FF0000FF"}, {"--color", "red"}},
      {{"--color", "rgb(100%,0%,0%)"}, {"--color", "#f00"}},
      // The colour's alpha multiplies the opacity.
      {{"--color", "rgba(255,0,0,0.5)", "--opacity", "0.8"}, {"--color", "red", "--opacity", "0.4"}},
      {{"--color", "rgba(255,0,0,50%)"}, {"--color", "red", "--opacity", "0.25"}},
      {{"--angle", "22.6"}, {"--angle", "23"}},
      {{"--angle", "-10.4"}, {"--angle", "-10"}},
      {{"--gravity", "north-east"}, {"--gravity", "northeast"}},
      {{"--gravity", "South_West"}, {"--gravity", "southwest"}},
      {{"--gravity", "centre"}, {"--gravity", "center"}},
      {{"--offset", "+10-5"}, {"--offset", "10,-5"}},
      {{"--offset", "-7+3.5"}, {"--offset", "-7,3.5"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    // The second list starts as a copy of the first, so the two command lines differ only in the
    // spelling under test.
    std::vector<std::string> other = {"--text", "Ab", "--size", "20"}, usual = other;
    other.insert(other.end(), c.other.begin(), c.other.end());
    usual.insert(usual.end(), c.usual.begin(), c.usual.end());
    // A fresh number for each case. With a reused name qel would skip the existing file and still
    // exit with 0, and the comparison would read the picture of an earlier case.
    const std::string name = std::to_string(++index);
    EXPECT_EQ(Drawn(other, "other" + name + ".png"), Drawn(usual, "usual" + name + ".png")) << c.other[1];
  }
  // The alpha of a colour is the text's: an image in the same mark keeps its opacity.
  WritePicture(folder_ / "logo.png", Solid(8, 8, 0, 0, 255), FileFormat::Png);
  // The text gets 0.5 * 0.6 = 0.3 while the image stays at 0.6, so the second command has to give
  // the image its own opacity to match.
  EXPECT_EQ(Drawn({"--text", "Ab", "--image", folder_ / "logo.png", "--color", "rgba(0,0,255,0.5)", "--opacity", "0.6"},
                  "image-alpha.png"),
            Drawn({"--text", "Ab", "--image", folder_ / "logo.png", "--color", "blue", "--opacity", "0.3",
                   "--image-opacity", "0.6"},
                  "image-opacity.png"));
}

// The sampling factors of a JPEG's first component, from its frame header: 0x22 for 4:2:0.
int LumaSampling(const std::string& jpeg) {
  // Starts behind the two bytes of the start marker and looks for FF C0, the baseline frame
  // header. After the marker come length (2 bytes), precision (1), height (2), width (2),
  // component count (1) and the first component's id (1), which puts its sampling byte at offset
  // 11. The loop's limit keeps that byte inside the string.
  for (std::size_t at = 2; at + 12 < jpeg.size(); ++at)
    if (static_cast<unsigned char>(jpeg[at]) == 0xFF && static_cast<unsigned char>(jpeg[at + 1]) == 0xC0)
      return static_cast<unsigned char>(jpeg[at + 11]);
  // No expected value is negative, so an empty string from a failed run, or a JPEG without a
  // baseline header, fails the comparison.
  return -1;
}

// The high half of the byte is the horizontal factor and the low half the vertical one: 0x21 is
// two across and one down, which is 4:2:2. The first line pins the default to 4:2:0.
TEST_F(CommandLineHabits, SubsamplingSetsTheJpegChromaSampling) {
  EXPECT_EQ(LumaSampling(Drawn({"--text", "A"}, "default.jpg")), 0x22);
  EXPECT_EQ(LumaSampling(Drawn({"--text", "A", "--subsampling", "420"}, "420.jpg")), 0x22);
  EXPECT_EQ(LumaSampling(Drawn({"--text", "A", "--subsampling", "422"}, "422.jpg")), 0x21);
  EXPECT_EQ(LumaSampling(Drawn({"--text", "A", "--subsampling", "444"}, "444.jpg")), 0x11);
  EXPECT_EQ(LumaSampling(Drawn({"--text", "A", "--subsampling", "4:4:4"}, "4-4-4.jpg")), 0x11);
  const std::string decoded = folder_ / "422.png";
  // Reads the 4:2:2 file back through qel itself, so 422.jpg has to be drawn first.
  const Outcome read = Watermark({"--text", "B", folder_ / "422.jpg", "-o", decoded});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(ReadPicture(decoded).width, 96u);
}

TEST_F(CommandLineHabits, StandardOutputCarriesDataOnly) {
  const Outcome verbose = Watermark({"-v", "--text", "A", input_, "-o", folder_ / "v.png"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_EQ(verbose.out, "");
  EXPECT_THAT(verbose.err, HasSubstr(input_ + " -> " + folder_ / "v.png"));
  EXPECT_THAT(verbose.err, Not(HasSubstr("registered")));

  // Names the same output as the run above and gives no --force, so this run finds v.png there and
  // reports it as skipped, still with exit code 0.
  const Outcome json = Watermark({"-v", "--json", "--text", "A", input_, "-o", folder_ / "v.png"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"status\":\"skipped\""));
  EXPECT_THAT(json.out, Not(HasSubstr("registered")));
  EXPECT_THAT(json.err, HasSubstr("v.png exists (use --force to replace it), skipped"));

  // run keeps the plug-in's line where the script's output goes.
  WriteText(folder_ / "script.lua", "print('ok')\n");
  // The counterpart of the two checks above: under run the line belongs on standard output, so it
  // must be found there.
  const Outcome run = RunQel({"run", folder_ / "script.lua"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("registered - Watermark plug-in"));
}

}  // namespace

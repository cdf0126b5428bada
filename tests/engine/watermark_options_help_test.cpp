// qel watermark's options and help: bad options exit with 2 before any file is touched, the
// help's examples all run, and what -q, -v and the progress bar print.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the qel program and judges it by exit code, printed text and the files it leaves behind.
// The option and help tests share the WatermarkCommand fixture, while the example test takes its
// commands from the help text itself and runs them through the shell, so the help and the files
// prepared for it must change together. The WatermarkOutput tests mark a folder of six pictures
// and one bad file, first through captured output and then through a pseudo-terminal, because the
// bar depends on what stderr is.
TEST_F(WatermarkCommand, BadOptionsExitWith2NamingTheOptionBeforeAnyFileIsTouched) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(8, 8, false), FileFormat::Png);
  const std::string before = ReadText(input);
  const std::string out = folder_ / "out.png";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each row pairs a command line with a fragment of the expected message. Where an option has
  // several rows, one gives the full wording and the others may give just the option's name.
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
    // Exactly one newline means one complaint and nothing after it; a usage text or a second error
    // would raise the count.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << "one line: " << outcome.err;
  }
  // Checked once after all the rows, since they share the folder: an out.png or leftover from any
  // run would appear here.
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"logo.png", "page.png"}));
  // The --in-place rows would overwrite page.png itself, which the folder listing cannot show, so
  // the contents are compared too.
  EXPECT_EQ(ReadText(input), before);
}

TEST_F(WatermarkCommand, HelpHasExamplesAndSaysWhatIsConverted) {
  const auto outcome = Watermark({"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  // EveryExampleRuns searches for this same heading, so rewording it affects both tests.
  EXPECT_THAT(outcome.out, HasSubstr("Examples:"));
  EXPECT_THAT(outcome.out, HasSubstr("qel watermark --text"));
  EXPECT_THAT(outcome.out, HasSubstr("16-bit inputs become 8-bit colour"));
  EXPECT_THAT(outcome.out, HasSubstr("grey and CMYK inputs with a profile"));
}

// Every example line of `qel watermark --help` runs, in a folder holding the files it names.
TEST(WatermarkHelp, EveryExampleRuns) {
  const auto help = RunQel({"watermark", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> examples;
  std::size_t at = help.out.find("Examples:");
  ASSERT_NE(at, std::string::npos);
  // Starts on the line after the heading and takes one line per turn. On a last line without a
  // newline, end is npos; the break is needed because npos + 1 wraps to 0 and would start the text
  // again.
  for (std::size_t line = help.out.find('\n', at) + 1; line < help.out.size();) {
    const std::size_t end = help.out.find('\n', line);
    const std::string text = help.out.substr(line, end - line);
    // rfind with position 0 is a starts-with test. "  qel watermark --text" is kept without its
    // two-space indent; prose and continuation lines are skipped.
    if (text.rfind("  qel ", 0) == 0) examples.push_back(text.substr(2));
    if (end == std::string::npos) break;
    line = end + 1;
  }
  // Without this, a change in the help's layout could leave the list empty and the test would pass
  // having run nothing.
  ASSERT_GE(examples.size(), 5u);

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
  // Raw pixels carry no header, so the length must fit the dimensions: 640 x 480 x 3 bytes is
  // 921600.
  WriteText(folder / "page.rgb", std::string(640 * 480 * 3, '\x60'));
  std::filesystem::copy_file(std::string(QEL_SOURCE_DIR) + "/examples/custom_mark.lua", folder / "my_mark.lua");
  WriteText(folder / "marks.toml", "[[mark]]\ntext = \"{stem}\"\ngravity = \"southwest\"\nsize = \"5%\"\n");

  // The folder of the built qel comes first so that it wins over an installed one. The fallback
  // avoids building a string from null when PATH is unset.
  const std::string path = enginetest::BinFolder() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const std::string& example : examples) {
    // Exported, so that every command of a pipeline finds qel.
    const std::string command = "cd '" + folder.path() + "' && export PATH='" + path + "' && " + example + " > log 2>&1";
    // Examples run in order in one folder. For a pipeline the shell reports the last command's
    // status, and the redirection to log covers that last command alone.
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << example << "\n" << ReadText(folder / "log");
  }
  // Exit code 0 does not prove that the output landed under the name the help promises, so the
  // files are checked as well.
  EXPECT_TRUE(Exists(folder / "out.png"));
  EXPECT_TRUE(Exists(folder / "marked/a.jpg"));
  EXPECT_TRUE(Exists(folder / "scan-marked.jpg"));
  EXPECT_TRUE(Exists(folder / "vertical.png"));
  EXPECT_EQ(ReadText(folder / "out.rgb").size(), 640u * 480 * 3);
  EXPECT_TRUE(Exists(folder / "serif.png"));
  EXPECT_TRUE(Exists(folder / "piped.png"));
  EXPECT_TRUE(Exists(folder / "marks.png"));
  EXPECT_TRUE(Exists(folder / "marked-twice.png"));
  EXPECT_TRUE(Exists(folder / "shared.jpg"));
}

// Six good pictures and one bad file give the numbers expected below: 6 written, 1 failed, 7/7 and
// exit code 1. The logo lies outside "in" so that it is not taken as an input.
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
  // Compared whole, so a summary or progress text under -q would fail here.
  EXPECT_EQ(quiet.err, "qel watermark: " + (folder_ / "in/bad.png") + ": not an image in a known format\n");

  const auto verbose = RunQel({"watermark", "--image", folder_ / "logo.png", "-v", folder_ / "in", "--out-dir", folder_ / "v"});
  EXPECT_EQ(verbose.exitCode, 1);
  EXPECT_EQ(verbose.out, "");
  // Stops at "(read " because the timings that follow differ from run to run.
  EXPECT_THAT(verbose.err, HasSubstr(folder_ / "in/p3.png" + " -> " + folder_ / "v/p3.png" + " (read "));
  EXPECT_THAT(verbose.err, HasSubstr("6 written, 1 failed"));
}

TEST_F(WatermarkOutput, ProgressBarOnlyOnATerminal) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only stderr is the terminal; stdout goes to /dev/null.
    dup2(terminal, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const std::string qel = enginetest::QelPath(), logo = folder_ / "logo.png", in = folder_ / "in", out = folder_ / "t";
    execl(qel.c_str(), qel.c_str(), "watermark", "--image", logo.c_str(), in.c_str(), "--out-dir", out.c_str(),
          "-j", "2", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the test program's own exit handlers and buffers
    // copied by fork, and 127 cannot be mistaken for the expected 1.
    _exit(127);
  }
  // The parent's copy must be closed, or the read loop would never see the terminal end.
  close(terminal);
  std::string seen;
  char buffer[4096];
  // Drains the output before waiting, as a child blocked on a full terminal buffer would never
  // exit. On Linux the read fails once the last terminal descriptor closes, which ends the loop.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
  close(master);
  EXPECT_EQ(enginetest::WaitQel(child), 1);
  EXPECT_THAT(seen, HasSubstr("\r["));
  // The failed file counts as done too: 6 + 1.
  EXPECT_THAT(seen, HasSubstr("7/7"));
  EXPECT_THAT(seen, HasSubstr("files/s"));
  EXPECT_THAT(seen, HasSubstr("bad.png: not an image"));
  // The error line stands on its own, not glued to the bar.
  EXPECT_THAT(seen, ::testing::ContainsRegex("\r\x1b\\[Kqel watermark: [^\r]*bad.png"));
}

}  // namespace

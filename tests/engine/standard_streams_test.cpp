// "-" as INPUT and -o - in pipelines: the page read from standard input and written to standard
// output gives the same pixels as the file route; only the page goes to standard output; a reader
// that went away is an error, not a silent death by SIGPIPE; misuse is refused with exit status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "engine_test_support.h"
#include "page_fixtures.h"

// Starts qel as a child process with chosen standard streams and judges it by its exit status, its
// standard error and the bytes that reached its standard output. RunWithStreams does the spawning,
// and RunToFile wraps it for the usual case of output to a file. The fixture supplies the pages, a
// script and the shared mark arguments, along with the temporary folder that those children get as
// TMPDIR and that must be empty when a test ends. Routes are compared by decoded pixels, not by
// file bytes. POSIX leaves it to the program to declare environ, which is read here to build the
// child's environment.
extern char** environ;

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

namespace {

// exitCode stays -1 when no child could be started, a value that no test expects. Otherwise it is
// the exit status, or 128 plus the signal number for a child that was killed.
struct Streams {
  int exitCode = -1;
  std::string err;
};

// Starts qel with standard input from a file (or /dev/null), standard output to the descriptor and
// standard error to errPath, SIGPIPE at its default action as a shell would start it, and TMPDIR
// set to the folder. The process id, or -1.
pid_t SpawnWithStreams(const std::vector<std::string>& arguments, const std::string& input, int output,
                       const std::string& temporaryFolder, const std::string& errPath) {
  std::vector<std::string> argumentStrings = {enginetest::QelPath()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentStrings = {"TMPDIR=" + temporaryFolder};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("TMPDIR=", 0) != 0) environmentStrings.push_back(*entry);
  std::vector<char*> environment;
  for (std::string& entry : environmentStrings) environment.push_back(entry.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

// Runs qel as SpawnWithStreams starts it, to its end.
Streams RunWithStreams(const std::vector<std::string>& arguments, const std::string& input, int output,
                       const std::string& temporaryFolder) {
  ScratchFolder capture;
  const std::string errPath = capture / "err";
  const pid_t pid = SpawnWithStreams(arguments, input, output, temporaryFolder, errPath);
  Streams streams;
  if (pid < 0) return streams;
  int status = 0;
  waitpid(pid, &status, 0);
  streams.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  streams.err = ReadText(errPath);
  return streams;
}

// The same, with standard output into a file.
Streams RunToFile(const std::vector<std::string>& arguments, const std::string& input, const std::string& outPath,
                  const std::string& temporaryFolder) {
  // O_TRUNC matters because tests reuse one output name for several runs, and a run that writes
  // nothing must leave an empty file.
  const int output = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(output, 0);
  Streams streams = RunWithStreams(arguments, input, output, temporaryFolder);
  close(output);
  return streams;
}

// Each test gets a fresh folder with the same picture as PNG and JPEG. The script both prints and
// draws, which lets a test see where printed text goes.
class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temporary_);
    WritePicture(folder_ / "page.png", Pattern(96, 64, false), FileFormat::Png);
    WritePicture(folder_ / "page.jpg", Pattern(96, 64, false), FileFormat::Jpeg);
    WriteText(folder_ / "mark.lua",
              "function watermark(page, params, info)\n"
              "  print('printed by the script for ' .. info.input)\n"
              "  return Watermark(unpack(params))\n"
              "end\n");
  }
  void TearDown() override {
    // Nothing is left behind in the temporary folder, whatever the run did.
    EXPECT_TRUE(std::filesystem::is_empty(temporary_));
  }
  // Fixes the text, size and dpi for every run, so that runs compared with each other differ only
  // in the arguments a test adds.
  std::vector<std::string> Mark(std::vector<std::string> more) const {
    std::vector<std::string> arguments = {"watermark", "--text", "Piped", "--size", "12", "--dpi", "96"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  ScratchFolder folder_;
  // Declared after folder_, which its initialiser uses. Being a subfolder, it stays empty although
  // the pages and outputs lie beside it.
  std::string temporary_ = folder_ / "tmp";
};

TEST_F(StandardStreams, APipedPageGivesThePixelsOfTheFileRoute) {
  struct Case {
    std::string input;
    std::vector<std::string> format;
    std::string magic;  // the first bytes of the output
  };
  const std::vector<Case> cases = {
      {"page.png", {}, "\x89PNG"},                        // the input's format
      {"page.jpg", {}, "\xFF\xD8\xFF"},
      {"page.png", {"--format", "tiff"}, "II*"},          // an encoder that seeks
      {"page.png", {"--format", "bmp"}, "BM"},
  };
  for (const Case& c : cases) {
    const std::string label = c.input + (c.format.empty() ? "" : " as " + c.format[1]);
    // substr(5) drops "page.", so page.jpg is written to file.jpg, while a case with a format
    // takes that name instead, as in file.tiff. The path is element 2, which the pixel comparison
    // below relies on.
    std::vector<std::string> toFile = {folder_ / c.input, "-o",
                                       folder_ / ("file." + (c.format.empty() ? c.input.substr(5) : c.format[1])), "-f"};
    toFile.insert(toFile.end(), c.format.begin(), c.format.end());
    const auto byFile = RunQel(Mark(toFile));
    ASSERT_EQ(byFile.exitCode, 0) << label << byFile.err;

    std::vector<std::string> piped = {"-", "-o", "-"};
    piped.insert(piped.end(), c.format.begin(), c.format.end());
    const Streams streams = RunToFile(Mark(piped), folder_ / c.input, folder_ / "piped.out", temporary_);
    ASSERT_EQ(streams.exitCode, 0) << label << streams.err;
    // A successful run without -v must say nothing on standard error.
    EXPECT_EQ(streams.err, "") << label;
    const std::string bytes = ReadText(folder_ / "piped.out");
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << label;
    EXPECT_EQ(ReadPicture(folder_ / "piped.out").pixels, ReadPicture(toFile[2]).pixels) << label;
  }
  // Standard input to a file, and a file to standard output.
  const auto reference = RunQel(Mark({folder_ / "page.png", "-o", folder_ / "reference.png"}));
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  // With the page going to a file, standard output has nothing to carry, so it is sent to
  // /dev/null.
  EXPECT_EQ(RunToFile(Mark({"-", "-o", folder_ / "in.png"}), folder_ / "page.png", "/dev/null", temporary_).exitCode, 0);
  EXPECT_EQ(RunToFile(Mark({folder_ / "page.png", "-o", "-"}), "", folder_ / "out.png", temporary_).exitCode, 0);
  EXPECT_EQ(ReadPicture(folder_ / "in.png").pixels, ReadPicture(folder_ / "reference.png").pixels);
  EXPECT_EQ(ReadPicture(folder_ / "out.png").pixels, ReadPicture(folder_ / "reference.png").pixels);
}

TEST_F(StandardStreams, OnlyThePageGoesToStandardOutput) {
  // Both the script's print and the -v report could end up in the picture, so this run asks for
  // the two together.
  const Streams streams = RunToFile(Mark({"--script", folder_ / "mark.lua", "-v", "-", "-o", "-"}),
                                    folder_ / "page.png", folder_ / "piped.png", temporary_);
  ASSERT_EQ(streams.exitCode, 0) << streams.err;
  // The width can only be read if the output decodes as a picture.
  EXPECT_EQ(ReadPicture(folder_ / "piped.png").width, 96u);
  // For standard input the script sees "-" as info.input.
  EXPECT_THAT(streams.err, HasSubstr("printed by the script for -"));
  EXPECT_THAT(streams.err, HasSubstr("standard input -> standard output"));
}

TEST_F(StandardStreams, AReaderThatWentAwayIsAWriteErrorWithANonZeroExit) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Closed before the child starts, so its first write is certain to find no reader and the test
  // does not depend on timing.
  close(ends[0]);
  const Streams streams = RunWithStreams(Mark({"-", "-o", "-"}), folder_ / "page.png", ends[1], temporary_);
  close(ends[1]);
  EXPECT_EQ(streams.exitCode, 1) << "not killed by SIGPIPE: " << streams.err;
  EXPECT_THAT(streams.err,
              HasSubstr("qel watermark: standard input: cannot write to standard output: the reading end of the pipe is closed"));
}

TEST_F(StandardStreams, MisuseIsRefusedAndBadInputNamesStandardInput) {
  WriteText(folder_ / "empty", "");
  WriteText(folder_ / "text", "not a picture\n");
  // Two pictures in one folder: a single INPUT argument can still stand for more than one page.
  std::filesystem::create_directories(folder_ / "pages");
  WritePicture(folder_ / "pages/a.png", Pattern(8, 8, false), FileFormat::Png);
  WritePicture(folder_ / "pages/b.png", Pattern(8, 8, false), FileFormat::Png);
  struct Case {
    std::vector<std::string> arguments;
    // The name of a file in folder_, or empty for /dev/null.
    std::string input;
    int exitCode;
    std::string message;
  };
  // Status 2 goes with a command line that cannot be carried out, and status 1 with a valid one
  // whose input turns out to be empty or not an image.
  const std::vector<Case> cases = {
      {{"-", "-", "-o", "-"}, "page.png", 2, "- (standard input) may be given once"},
      {{"-", "--out-dir", folder_ / "out"}, "page.png", 2, "- (standard input) needs -o FILE or -o - (standard output)"},
      {{"-", "--in-place"}, "page.png", 2, "- (standard input) needs -o FILE"},
      {{folder_ / "page.png", folder_ / "page.jpg", "-o", "-"}, "", 2, "-o - (standard output) takes one INPUT"},
      {{folder_ / "pages", "-o", "-"}, "", 2, "-o - (standard output) takes one page, and the inputs hold 2 files"},
      {{"--raw-size", "4x4", "-", "-o", "-"}, "page.png", 2, "--raw-size: a headerless .rgb page cannot come from standard input"},
      {{"-", "-o", "-"}, "empty", 1, "qel watermark: standard input: standard input is empty"},
      {{"-", "-o", "-"}, "text", 1, "qel watermark: standard input: not an image"},
  };
  for (const Case& c : cases) {
    const Streams streams =
        RunToFile(Mark(c.arguments), c.input.empty() ? "" : folder_ / c.input, folder_ / "out.bin", temporary_);
    EXPECT_EQ(streams.exitCode, c.exitCode) << c.message << "\n" << streams.err;
    EXPECT_THAT(streams.err, HasSubstr(c.message));
    // A refused run must not have put even part of a page on standard output.
    EXPECT_EQ(ReadText(folder_ / "out.bin"), "") << c.message;
  }
  // The --out-dir case has to be refused before its folder is created.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out"));
}

// Endless zeros are refused from their first bytes; a stream that starts as an image but brings
// more bytes than any page within the memory limit can be is refused when it passes it, and
// nothing of either is left in the temporary folder.
TEST_F(StandardStreams, InputThatIsNoImageOrEndlessIsRefusedEarly) {
  const Streams zeros = RunToFile(Mark({"-", "-o", "-"}), "/dev/zero", folder_ / "out.bin", temporary_);
  EXPECT_EQ(zeros.exitCode, 1);
  EXPECT_THAT(zeros.err, HasSubstr("standard input: not an image in a known format"));

  const std::string long_ = folder_ / "long.png";
  WriteText(long_, "\x89PNG\r\n\x1a\n");
  std::filesystem::resize_file(long_, std::uintmax_t{80} << 20);  // sparse: 80 MB of zeros after the signature
  const Streams endless =
      RunToFile({"--memory-limit", "64M", "watermark", "--text", "X", "-", "-o", "-"}, long_, folder_ / "out.bin", temporary_);
  EXPECT_EQ(endless.exitCode, 1);
  EXPECT_THAT(endless.err, HasSubstr("standard input: it brings more than 67108864 bytes"));
  EXPECT_EQ(ReadText(folder_ / "out.bin"), "");
}

// A document on standard input goes to standard output whole in a format that holds pages, or as
// the page --page picks; a format of one image refuses it as it would for a file.
TEST_F(StandardStreams, ADocumentGoesThroughWholeOrAsThePageAskedFor) {
  // The widths 64, 80 and 32 all differ, so a width alone tells which page came out.
  ASSERT_TRUE(enginetest::WriteTiffPages(folder_ / "document.tif", {{Pattern(64, 48, false), 72, 1},
                                                                    {Pattern(80, 40, false, 2), 150, 5},
                                                                    {Pattern(32, 96, false, 3), 300, 1}}));
  const Streams whole = RunToFile(Mark({"-", "-o", "-"}), folder_ / "document.tif", folder_ / "out.tif", temporary_);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::vector<enginetest::TiffPageRead> pages = enginetest::ReadTiffPages(folder_ / "out.tif");
  ASSERT_EQ(pages.size(), 3u);
  // Index 1 is the second page, the same one that --page 2 picks below, since --page counts from
  // 1.
  EXPECT_EQ(pages[1].picture.width, 80u);
  EXPECT_EQ(pages[2].compression, 1);

  const Streams picked = RunToFile(Mark({"--page", "2", "--format", "png", "-", "-o", "-"}), folder_ / "document.tif",
                                   folder_ / "second.png", temporary_);
  ASSERT_EQ(picked.exitCode, 0) << picked.err;
  EXPECT_EQ(ReadPicture(folder_ / "second.png").width, 80u);

  const Streams refused = RunToFile(Mark({"--format", "png", "-", "-o", "-"}), folder_ / "document.tif",
                                    folder_ / "refused.png", temporary_);
  // Status 1, because these options are valid for a single image and it is the document's page
  // count that rules them out.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("qel watermark: standard input: it has 3 pages, and a png file holds one"));
  EXPECT_EQ(ReadText(folder_ / "refused.png"), "");

  const Streams split = RunToFile(Mark({"--pages-to-files", "-", "-o", "-"}), folder_ / "document.tif",
                                  folder_ / "split.tif", temporary_);
  // Status 2, because the two options contradict each other whatever the document holds.
  EXPECT_EQ(split.exitCode, 2);
  EXPECT_THAT(split.err, HasSubstr("--pages-to-files writes files of their own and cannot go to -o -"));
}

}  // namespace

// A run killed while its page waits for a reader leaves its private folder in the temporary
// folder; the next run that writes to standard output removes it, and only such folders: not a
// live run's (locked), not one newer than the run, not a link, not a name of another pattern.
TEST_F(StandardStreams, TheFolderOfAKilledRunIsRemovedByTheNextRun) {
  WritePicture(folder_ / "large.png", Pattern(300, 300, false), FileFormat::Png);  // 270 KB as BMP: past a pipe's buffer
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t killed = SpawnWithStreams(Mark({"--format", "bmp", folder_ / "large.png", "-o", "-"}), "", ends[1],
                                        temporary_, folder_ / "killed.err");
  ASSERT_GT(killed, 0);
  close(ends[1]);
  // Nobody reads: the run blocks in the pipe with its page in its folder.
  const auto leftFolders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (int wait = 0; wait < 1000; ++wait) {
    const auto names = leftFolders();
    if (names.size() == 1 && std::filesystem::exists(temporary_ + "/" + names[0] + "/page")) break;
    usleep(10000);
  }
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  int status = 0;
  waitpid(killed, &status, 0);
  close(ends[0]);
  ASSERT_EQ(leftFolders().size(), 1u) << "the killed run left its folder";

  const auto makeFolder = [&](const std::string& name, long secondsAgo) {
    const std::string path = temporary_ + "/" + name;
    std::filesystem::create_directory(path);
    WriteText(path + "/.page.qel-Ab12Cd", "half a page");
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  makeFolder("qel-stdout-St4le1", 3600);                   // another killed run's
  const std::string live = makeFolder("qel-stdout-L1ve00", 3600);
  makeFolder("qel-stdout-N3wN3w", -3600);                  // newer than the run
  makeFolder("qel-stdout-short", 3600);                    // not our pattern
  const std::string target = makeFolder("elsewhere", 3600);
  ASSERT_EQ(symlink(target.c_str(), (temporary_ + "/qel-stdout-L1nkL1").c_str()), 0);
  const int holder = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const Streams next = RunToFile(Mark({folder_ / "page.png", "-o", "-"}), "", folder_ / "out.png", temporary_);
  close(holder);
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(ReadPicture(folder_ / "out.png").width, 96u);
  EXPECT_EQ(leftFolders(), (std::vector<std::string>{"elsewhere", "qel-stdout-L1nkL1", "qel-stdout-L1ve00",
                                                      "qel-stdout-N3wN3w", "qel-stdout-short"}));
  EXPECT_TRUE(std::filesystem::exists(target + "/.page.qel-Ab12Cd"));
  std::filesystem::remove_all(temporary_);
  std::filesystem::create_directories(temporary_);
}

// Files that fail as a hostile or unlucky user makes them fail: outputs past a file-size limit,
// temporary outputs left by a killed run, full or unusable spool folders, link loops, and FIFOs
// given as inputs. Each ends with one message naming the file and the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <tiffio.h>

#include "engine/base/stale_temporaries.h"
#include "engine_test_support.h"
#include "page_fixtures.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Matches may overlap, because the search restarts one character after the last hit. The tests
// below count "\n" with it to prove that a failure prints exactly one line.
int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Sets both the access and the modification time. AT_SYMLINK_NOFOLLOW ages a link itself instead
// of its target, which the link case of the stale-file test needs. A negative age puts the file in
// the future. A failed assertion only returns from this helper, so the calling test goes on.
void SetAge(const std::string& path, long secondsAgo) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

TEST(TemporaryOutputNames, OnlyOurOwnExactPatternMatches) {
  // The accepted form is a dot, a name of at least one character, ".qel-" and exactly six letters
  // or digits. ".x.qel-000000" has the shortest name, while "..qel-aB3dE9" is refused because
  // nothing stands between its first dot and ".qel-".
  const std::pair<const char*, bool> cases[] = {
      {".page.png.qel-aB3dE9", true},  {".x.qel-000000", true},        {".page.png.qel-aB3dE", false},
      {".page.png.qel-aB3dE9x", false}, {"page.png.qel-aB3dE9", false}, {"..qel-aB3dE9", false},
      {".page.png.qel-aB3d.9", false},  {".page.png.qel_aB3dE9", false}, {".qel-aB3dE9", false},
  };
  for (const auto& [name, matches] : cases) EXPECT_EQ(qel::engine::IsTemporaryOutputName(name), matches) << name;
}

TEST(TemporaryOutputNames, EveryLegalNameGetsATemporaryNameThatFitsAndIsRecognised) {
  const std::string e = "\xC3\xA9";  // a two-byte character
  const std::string longName = std::string(250, 'a') + ".png";
  struct Case {
    std::string target;
    bool shortened;
  };
  // The leading dot and ".qel-XXXXXX" add 12 bytes, so a target of 243 bytes just reaches the
  // limit of 255 and one of 244 must be shortened. In the last case the single "x" puts each
  // two-byte character at an odd offset, so a cut at an even offset would split one.
  const Case cases[] = {
      {"page.png", false},
      {std::string(239, 'a') + ".png", false},  // 243 bytes: the longest kept whole
      {std::string(240, 'a') + ".png", true},
      {longName, true},
      {std::string(251, 'a') + ".png", true},   // 255 bytes, the longest legal name
      {"x" + [&] { std::string s; for (int i = 0; i < 127; ++i) s += e; return s; }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.size());
    std::string pattern = qel::engine::TemporaryOutputPattern(c.target, 255);
    EXPECT_LE(pattern.size(), 255u);
    // Whole names must appear verbatim, and shortened ones must not. The equality is compared with
    // the flag so that one line checks both directions.
    EXPECT_EQ(pattern == "." + c.target + ".qel-XXXXXX", !c.shortened);
    ASSERT_EQ(pattern.substr(pattern.size() - 11), ".qel-XXXXXX");
    // Stands in for the letters and digits that replace the X's when the file is created. The
    // finished name has to be recognised too, or a later run would never remove it.
    pattern.replace(pattern.size() - 6, 6, "a1B2c3");
    EXPECT_TRUE(qel::engine::IsTemporaryOutputName(pattern));
    // Never cut inside a character: no continuation byte follows the kept start.
    const std::size_t tilde = pattern.rfind('~');
    // The kept start lies between the leading dot and the last '~'. It must be a true prefix of
    // the target, and the first dropped byte must not be a continuation byte (10xxxxxx). For C3
    // A9, a cut before A9 fails since A9 & C0 is 80, while a cut before C3 passes.
    if (c.shortened) {
      const std::string kept = pattern.substr(1, tilde - 1);
      EXPECT_EQ(c.target.compare(0, kept.size(), kept), 0) << pattern;
      EXPECT_NE(static_cast<unsigned char>(c.target[kept.size()]) & 0xC0, 0x80) << pattern;
    }
  }
  // Names that share their start still get temporaries of their own.
  EXPECT_NE(qel::engine::TemporaryOutputPattern(longName, 255),
            qel::engine::TemporaryOutputPattern(std::string(250, 'a') + ".jpg", 255));
}

// Runs five ways of writing output with names at or near 255 bytes, where a temporary name made by
// plain addition would be too long for the file system. One stale temporary is planted first and
// has to be gone after the runs.
TEST(TemporaryOutputNames, OutputsWithTheLongestLegalNamesAreWrittenInEveryModeAndTheirStaleTemporariesGo) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(64, 48, false), FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(4, 4, false), FileFormat::Png);
  ASSERT_TRUE(WriteTiffPages(folder / "document.tif", {{Solid(32, 24, 200, 10, 10), 72, COMPRESSION_NONE},
                                                      {Solid(32, 24, 10, 200, 10), 72, COMPRESSION_LZW}}));
  WriteText(folder / "mark.lua", "function watermark(page, params) return Watermark(unpack(params)) end\n");
  // A killed run's temporary for one of them, under its shortened name.
  const std::string staleName = qel::engine::TemporaryOutputPattern(std::string(251, 'b') + ".png", 255);
  // Swaps the six X's for six letters and digits, which gives the name a killed run would have
  // left for the output of the "rows" case. It is aged by an hour so that it counts as older than
  // the runs.
  const std::string stale = folder / (staleName.substr(0, staleName.size() - 6) + "Kil1ed");
  WriteText(stale, "partial");
  SetAge(stale, 3600);
  const std::string mark = folder / "logo.png";
  const std::string longInputs[] = {folder / (std::string(251, 'g') + ".png"), folder / (std::string(251, 'h') + ".png")};
  for (const std::string& input : longInputs) std::filesystem::copy_file(folder / "page.png", input);
  struct Case {
    std::string mode;
    std::vector<std::string> arguments;
    std::string output;
  };
  // Each argument list ends with the option that takes the output, because the loop appends the
  // output path last. For "workers" that path is a folder, and the two outputs in it keep the
  // 255-byte names of their inputs.
  const std::vector<Case> cases = {
      {"rows", {"--image", mark, folder / "page.png", "-o"}, std::string(251, 'b') + ".png"},
      {"whole page", {"--image", mark, folder / "page.png", "-o"}, std::string(250, 'c') + ".webp"},
      {"script", {"--script", folder / "mark.lua", "--image", mark, folder / "page.png", "-o"}, std::string(240, 'd') + ".png"},
      {"pages", {"--image", mark, folder / "document.tif", "-o"}, std::string(251, 'e') + ".tif"},
      {"workers", {"-j", "2", "--image", mark, longInputs[0], longInputs[1], "--out-dir"}, "out"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "watermark");
    arguments.push_back(folder / c.output);
    const auto outcome = RunQel(arguments);
    EXPECT_EQ(outcome.exitCode, 0) << c.mode << ": " << outcome.err;
  }
  EXPECT_FALSE(enginetest::Exists(stale));
  for (const Case& c : cases) EXPECT_TRUE(enginetest::Exists(folder / c.output)) << c.mode;
  for (const std::string& input : longInputs)
    EXPECT_TRUE(enginetest::Exists(folder / ("out/" + std::filesystem::path(input).filename().string()))) << input;
  // Nothing else is left beside them: no temporary of any mode.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".qel-"), std::string::npos) << entry.path();
}

// Each file that must survive breaks one condition for removal: a suffix of five characters, no
// leading dot, a held lock, a time newer than the run, or being a link. Only the two files that
// meet every condition may disappear, including the one that belongs to a different output.
TEST(StaleTemporaries, TheNextRunInTheFolderRemovesOnlyOldUnlockedFilesOfOurPattern) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(16, 16, false), FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(4, 4, false), FileFormat::Png);
  const std::string stale = folder / ".out.png.qel-Ab12Cd";      // left by a run killed while writing
  const std::string otherStale = folder / ".old.jpg.qel-zz99ZZ";  // another output's, just as stale
  const std::string shortName = folder / ".out.png.qel-Ab12C";
  const std::string noDot = folder / "out.png.qel-Ab12Cd";
  const std::string locked = folder / ".busy.png.qel-L0ck3d";     // a live writer holds it
  const std::string fresh = folder / ".new.png.qel-N3wN3w";       // newer than the run
  const std::string link = folder / ".link.png.qel-L1nkL1";       // a link is never followed or removed
  // The link is left out here because symlink() fails when its path already exists.
  for (const std::string& path : {stale, otherStale, shortName, noDot, locked, fresh}) WriteText(path, "partial");
  ASSERT_EQ(symlink((folder / "page.png").c_str(), link.c_str()), 0);
  for (const std::string& path : {stale, otherStale, shortName, noDot, locked, link}) SetAge(path, 3600);
  // An hour in the future keeps this file newer than the run however slowly the test gets there.
  SetAge(fresh, -3600);
  // The lock belongs to this open file, so the descriptor must stay open until qel has ended.
  // O_CLOEXEC keeps it from passing to the started program. If open fails, flock fails on -1 and
  // the assertion below stops the test.
  const int holder = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const auto outcome = RunQel({"watermark", "--image", folder / "logo.png", folder / "page.png", "-o", folder / "out.png"});
  close(holder);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto names = folder.Entries();
  // Entries() lists dot files as well, so the exact comparison shows both what was removed and
  // what was spared.
  EXPECT_EQ(names, (std::vector<std::string>{".busy.png.qel-L0ck3d", ".link.png.qel-L1nkL1", ".new.png.qel-N3wN3w",
                                             ".out.png.qel-Ab12C", "logo.png", "out.png", "out.png.qel-Ab12Cd",
                                             "page.png"}));
}

// Writing past the limit raises SIGXFSZ, which kills a process by default and would show as 128 +
// signal. Exit code 1 with a message proves that the run got the error back and ended by itself.
// Compression 0 keeps the PNG near its 180,000 bytes of pixels, well over the limit of 51,200.
TEST(FileSizeLimit, AnOutputPastTheLimitIsAnErrorThatNamesItAndLeavesNothing) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(300, 200, false), FileFormat::Png);  // 180 KB as BMP or RGB
  WritePicture(folder / "logo.png", Pattern(4, 4, false), FileFormat::Png);
  // The shell counts the limit in blocks of 512 bytes: 50 KB.
  for (const char* name : {"out.bmp", "out.rgb", "out.png"}) {
    const std::string output = folder / name;
    const auto outcome = RunQelLimited("-f 100", {"watermark", "--image", folder / "logo.png", "--compression", "0",
                                                  folder / "page.png", "-o", output});
    EXPECT_EQ(outcome.exitCode, 1) << name << ": " << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("cannot write " + output + ": File too large")) << name;
    EXPECT_EQ(Count(outcome.err, "\n"), 1) << outcome.err;
  }
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"logo.png", "page.png"}));
}

TEST(SpoolFolder, AnUnusableOrFullSpoolFolderIsNamedOnceWithTheSystemsReason) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(600, 600, false), FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(50, 20, false), FileFormat::Png);
  // The memory limit is low enough that this page goes to a spool file. At 600 x 600 x 3 =
  // 1,080,000 bytes it gives the "1.0 MiB" of the second message, and 600 blocks of 512 bytes give
  // its "300 KiB".
  const std::vector<std::string> spooled = {"--memory-limit", "2560K", "watermark", "--image", folder / "logo.png",
                                            folder / "page.png", "-o", folder / "out.bmp"};
  struct Case {
    std::string limits;
    std::string temporary;
    std::string reason;
  };
  ScratchFolder temporary;
  const Case cases[] = {
      // Even root may not create files in /sys.
      {"-f unlimited", "/sys", "cannot create a spool file in /sys: Permission denied"},
      // 300 KB: the output would fit, the spool of the page does not.
      {"-f 600", temporary.path(), "a spool file of 1.0 MiB is over the file-size limit of 300 KiB: File too large"},
  };
  for (const Case& c : cases) {
    const auto outcome = RunQelLimited(c.limits, spooled, {"TMPDIR=" + c.temporary, "TMP="});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("page.png: the watermark was not drawn (Watermark:FAIL): " + c.reason +
                                       " [##err_no_memory##]"));
    // The code and the line break must each occur once, so the reason is not repeated by the
    // several layers it passes through.
    EXPECT_EQ(Count(outcome.err, "##err_no_memory##"), 1) << outcome.err;
    EXPECT_EQ(Count(outcome.err, "\n"), 1) << outcome.err;
  }
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty());
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"logo.png", "page.png"}));
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
// run that opened one that way would hang the test instead of failing it.
TEST(InputFiles, LinkLoopsFifosAndFoldersAreRefusedWithTheirReasonWithoutWaiting) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(16, 16, false), FileFormat::Png);
  ASSERT_EQ(symlink("loop-b.png", (folder / "loop-a.png").c_str()), 0);
  ASSERT_EQ(symlink("loop-a.png", (folder / "loop-b.png").c_str()), 0);
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder.png");
  const std::string out = folder / "out.png";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // The exit code depends on the file's role: a bad page fails its job with 1, while a bad file
  // given to --image or --script ends the run with 2.
  const Case cases[] = {
      {{"--text", "x", folder / "loop-a.png", "-o", out}, 1, "loop-a.png: cannot be opened: Too many levels of symbolic links"},
      {{"--text", "x", folder / "pipe.png", "-o", out}, 1, "pipe.png: is a FIFO, not a file"},
      {{"--text", "x", folder / "missing.png", "-o", out}, 1, "missing.png: no such file"},
      {{"--image", folder / "pipe.png", folder / "page.png", "-o", out}, 2, "--image: " + folder / "pipe.png" + ": is a FIFO, not a file"},
      {{"--image", folder / "folder.png", folder / "page.png", "-o", out}, 2, "is a folder, not a file"},
      {{"--image", folder / "loop-a.png", folder / "page.png", "-o", out}, 2, "Too many levels of symbolic links"},
      {{"--script", folder / "pipe.png", folder / "page.png", "-o", out}, 2, "--script: " + folder / "pipe.png" + ": is a FIFO"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "watermark");
    const auto outcome = RunQel(arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_EQ(Count(outcome.err, "\n"), 1) << outcome.err;
  }
  EXPECT_FALSE(enginetest::Exists(out));

  // A script's LBitmap.load refuses them the same way.
  WriteText(folder / "load.lua", "local bitmap, message = LBitmap.load(arg[1])\nio.write(tostring(message))\n");
  // The script itself succeeds, since load hands back the message as a second value instead of
  // raising an error. The text is therefore looked for in standard output, with exit code 0.
  const auto loaded = RunQel({"run", folder / "load.lua", folder / "pipe.png"});
  EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_THAT(loaded.out, HasSubstr("pipe.png: is a FIFO, not a file"));
}

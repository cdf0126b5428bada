// qel watermark on many files: failing and interrupted runs leave only whole outputs, in-place and
// folder runs keep their names, and workers give the same files as one worker.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the command over single files and whole folders, then inspects exit codes, summary counts
// and the files on disk. Most tests mark pages with the fixture's logo; the last uses a script so
// that it can end a worker on purpose. Failed and interrupted runs are followed by a search for
// leftover temporary files, and outputs are decoded or compared where their content matters.
TEST_F(WatermarkCommand, FailingRunsLeaveNeitherPartialOutputNorTemporaryFile) {
  const std::string input = folder_ / "page.png";
  WritePicture(input, Pattern(64, 64, false), FileFormat::Png);

  // The encoder refuses the page after the temporary file was made: JPEG holds at most 65535 columns.
  const std::string wide = folder_ / "wide.rgb";
  // Raw pixels have no header, so the size comes from --raw-size: one row of 70000 pixels at 3
  // bytes each, 210000 bytes in all.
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
  const auto corrupt = Watermark({"--image", logo_, folder_ / "corrupt.png", "-o", folder_ / "corrupt-out.png"});
  EXPECT_EQ(corrupt.exitCode, 1);
  EXPECT_THAT(corrupt.err, HasSubstr("corrupt.png: "));
  EXPECT_FALSE(Exists(folder_ / "corrupt-out.png"));
  // One search covers all three failures above, since their outputs share this folder.
  EXPECT_THAT(Leftovers(folder_.path()), ::testing::IsEmpty());

  // An existing output is kept unless --force.
  const std::string existing = folder_ / "existing.png";
  // The content is not an image, so any rewrite by the next run would show.
  WriteText(existing, "precious");
  const auto kept = Watermark({"--image", logo_, input, "-o", existing});
  EXPECT_EQ(kept.exitCode, 0) << "an existing output is skipped, not failed";
  EXPECT_THAT(kept.err, HasSubstr("exists (use --force"));
  EXPECT_THAT(kept.err, HasSubstr("0 written, 1 skipped, 0 failed"));
  EXPECT_EQ(ReadText(existing), "precious");
  const auto forced = Watermark({"--image", logo_, input, "-o", existing, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // The old content could not be decoded at all, so a width of 64 proves that the marked page
  // replaced it.
  EXPECT_EQ(ReadPicture(existing).width, 64u);
  EXPECT_THAT(Leftovers(folder_.path()), ::testing::IsEmpty());
}

// Starts the command in the background, watches its output folder until the wanted moment,
// interrupts it and then checks that each remaining file decodes. The same 40 inputs serve every
// round, while each round gets its own output folder so that earlier results cannot trigger the
// interrupt.
TEST_F(WatermarkCommand, InterruptedBatchesLeaveOnlyWholeOutputs) {
  std::filesystem::create_directories(folder_ / "in");
  // Pages of noise, slow enough to encode that the interrupt lands while files are being written.
  Picture noise{700, 700, false, {}};
  noise.pixels.resize(noise.stride() * noise.height);
  std::uint32_t state = 12345;
  // The fixed seed gives the same noise on each run. Unsigned arithmetic wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat after short cycles.
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 40; ++i) WritePicture(folder_ / ("in/n" + std::to_string(i) + ".png"), noise, FileFormat::Png);

  // The interrupt is sent, as Ctrl-C sends it, to the whole process group: once a temporary file is
  // being written, or once the first output is in place.
  enum class When { WhileWriting, AfterFirstOutput };
  for (const auto& [jobs, when] : std::vector<std::pair<std::string, When>>{
           {"1", When::WhileWriting}, {"3", When::WhileWriting}, {"3", When::AfterFirstOutput}}) {
    const std::string out = folder_ / ("out-" + jobs + (when == When::WhileWriting ? "-writing" : "-after"));
    const int pid = enginetest::StartQel({"watermark", "--image", logo_, "--compression", "9", "-j", jobs,
                                          folder_ / "in", "--out-dir", out},
                                         folder_ / "stdout", folder_ / "stderr");
    ASSERT_GT(pid, 0);
    bool sent = false;
    // Up to 60000 polls with a pause of 500 microseconds give the batch at least 30 seconds to
    // reach the moment before the test gives up.
    for (int waited = 0; waited < 60000 && !sent; ++waited) {
      // The folder may not exist yet. With an error code the iterator then equals the end iterator
      // instead of throwing, and the next poll tries again.
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(out, ignored)) {
        const bool temporary = entry.path().filename().string().find(".qel-") != std::string::npos;
        // One comparison serves both moments: WhileWriting needs a name containing ".qel-",
        // AfterFirstOutput a name without it.
        if (temporary == (when == When::WhileWriting)) {
          // A negative pid signals the whole process group, so workers receive the interrupt as
          // well; this relies on the started process leading its own group.
          kill(-pid, SIGINT);
          sent = true;
          break;
        }
      }
      if (!sent) usleep(500);
    }
    ASSERT_TRUE(sent) << "the batch never reached the point to interrupt";
    const int status = enginetest::WaitQel(pid);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
    EXPECT_EQ(status, 130) << ReadText(folder_ / "stderr");
    EXPECT_THAT(Leftovers(out), ::testing::IsEmpty()) << "-j " << jobs;
    std::size_t whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      EXPECT_EQ(ReadPicture(entry.path()).width, 700u) << entry.path();
      ++whole;
    }
    // All 40 outputs would mean the batch finished before the signal took effect, and the checks
    // above would have proved nothing about interruption.
    EXPECT_LT(whole, 40u) << "-j " << jobs << ": the batch was not interrupted";
  }
}

TEST_F(WatermarkCommand, InPlaceReplacesTheInputsOnly) {
  const Picture page = Pattern(10, 6, false);
  WritePicture(folder_ / "a.png", page, FileFormat::Png);
  WritePicture(folder_ / "b.jpg", page, FileFormat::Jpeg);
  const auto outcome = Watermark({"--image", logo_, "--opacity", "1", "--in-place", folder_ / "a.png", folder_ / "b.jpg"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // PNG is lossless, so an exact value can be expected at a marked pixel. The JPEG is checked only
  // for still being a JPEG.
  EXPECT_EQ(ReadPicture(folder_ / "a.png").at(4, 2)[1], 200);
  EXPECT_EQ(qel::codecs::SniffFormat(reinterpret_cast<const std::uint8_t*>(ReadText(folder_ / "b.jpg").data()), 4),
            FileFormat::Jpeg);
  // The full listing shows that no renamed copy or temporary file stays beside the inputs.
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"a.png", "b.jpg", "logo.png"}));

  // Without --in-place, an output that is an input is refused.
  const auto refused = Watermark({"--image", logo_, folder_ / "a.png", "--out-dir", folder_.path(), "--force"});
  // Writing a.png into its own folder makes output and input the same file. --force was given, so
  // the refusal cannot come from the check for existing outputs.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("is an input"));
}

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

  // Without -r only the top level is read, so sub is neither entered nor created in the output.
  const auto flat = Watermark({"--image", logo_, folder_ / "in", "--out-dir", folder_ / "flat"});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  EXPECT_TRUE(Exists(folder_ / "flat/top.png"));
  EXPECT_FALSE(Exists(folder_ / "flat/sub"));

  // The path below the input folder is kept and only the extension follows the format:
  // in/sub/mid.jpg becomes deep/sub/mid.webp.
  const auto deep = Watermark({"--image", logo_, "-r", folder_ / "in", "--out-dir", folder_ / "deep", "--format", "webp"});
  ASSERT_EQ(deep.exitCode, 0) << deep.err;
  for (const std::string name : {"deep/top.webp", "deep/sub/mid.webp", "deep/sub/deeper/low.webp"})
    EXPECT_TRUE(Exists(folder_ / name)) << name;
  EXPECT_FALSE(Exists(folder_ / "deep/.hidden"));
  EXPECT_FALSE(Exists(folder_ / "deep/.skip.webp"));
  // The text file and the hidden entries are passed over silently, so they count neither as
  // written nor as failed.
  EXPECT_THAT(deep.err, HasSubstr("3 written, 0 failed"));
}

TEST_F(WatermarkCommand, ABatchWithFourWorkersMatchesOneWorkerFileForFile) {
  std::filesystem::create_directories(folder_ / "in");
  // Sizes and pattern seeds vary with i, so neighbouring files differ and a mix-up between workers
  // would change the bytes. Every third file is a JPEG.
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/p%03d.%s", i, i % 3 == 0 ? "jpg" : "png");
    WritePicture(folder_ / name, Pattern(12 + i % 7, 9 + i % 5, false, static_cast<unsigned>(i)),
                 i % 3 == 0 ? FileFormat::Jpeg : FileFormat::Png);
  }
  // One bad file among them is reported by name, and the rest go on.
  WriteText(folder_ / "in/p100.png", "broken");
  // 100 is not a multiple of 3, so p100.png overwrote an existing page and the total stays 200:
  // 199 good files and one bad.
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
  ASSERT_EQ(names.size(), 199u);
  // Files are compared byte for byte, not by pixels, so encoding must not depend on the number of
  // workers either.
  for (const std::string& name : names)
    EXPECT_EQ(ReadText(folder_ / ("one/" + name)), ReadText(folder_ / ("four/" + name))) << name;
  // The loop above looks only at names from the one-worker run; the count rules out extra files in
  // the other folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "four"), {}), 199);
}

TEST(WatermarkBatch, AWorkerThatDiesFailsItsFileAndTheOthersGoOn) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder / "in");
  for (const std::string name : {"a", "b", "crash", "c", "d", "e"})
    WritePicture(folder / ("in/" + name + ".png"), Pattern(20, 20, false), FileFormat::Png);
  // os.exit ends the process that runs the script, with no chance to report an error, and does so
  // only for the input whose path contains "crash".
  WriteText(folder / "mark.lua",
            "function watermark(page, params, info)\n"
            "  if info.input:find('crash') then os.exit(9) end\n"
            "  return Watermark(unpack(params))\n"
            "end\n");
  const auto outcome = RunQel({"watermark", "--script", folder / "mark.lua", "--text", "x", "-j", "2",
                               folder / "in", "--out-dir", folder / "out"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("crash.png: the worker process ended"));
  // Six inputs, one lost: the batch has to carry on with the remaining five after the process has
  // gone.
  EXPECT_THAT(outcome.err, HasSubstr("5 written, 1 failed"));
  for (const std::string name : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(Exists(folder / ("out/" + name + ".png"))) << name;
  EXPECT_FALSE(Exists(folder / "out/crash.png"));
}

}  // namespace

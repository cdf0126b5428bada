// The options that scripts and schedulers drive batches with, through the real command: resuming
// with --skip-existing, the --json report, --dry-run, --files-from and --shard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A folder in/ of seven small pages, two of them in a sub-folder.
class BatchAutomation : public ::testing::Test {
 protected:
  // names_ holds each page's path relative to in/, which is also where its output lands under
  // --out-dir in a run with -r. The tests below spell out counts that follow from this set, such
  // as "2 written, 5 skipped", so a page added here changes them too.
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "in/sub");
    for (const char* name : {"a", "b", "c", "d", "e"})
      WritePicture(folder_ / ("in/" + std::string(name) + ".png"), Pattern(12, 8, false), FileFormat::Png);
    WritePicture(folder_ / "in/sub/f.png", Pattern(12, 8, false), FileFormat::Png);
    WritePicture(folder_ / "in/sub/g.png", Pattern(12, 8, false), FileFormat::Png);
    names_ = {"a.png", "b.png", "c.png", "d.png", "e.png", "sub/f.png", "sub/g.png"};
  }
  enginetest::Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"watermark", "--text", "X"});
    return RunQel(arguments);
  }
  // The objects of a --json run, one a line; fails the test on anything else.
  static std::vector<nlohmann::json> Objects(const std::string& out) {
    std::vector<nlohmann::json> objects;
    std::size_t start = 0;
    // Each pass parses the text up to the next newline, so a blank line fails to parse as well.
    // Empty output gives an empty vector and no failure, which is why callers check the number of
    // objects themselves.
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "the last line has no newline";
      const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
      try {
        objects.push_back(nlohmann::json::parse(line));
      } catch (const nlohmann::json::exception& failure) {
        ADD_FAILURE() << "not a JSON object: " << line;
      }
      // npos + 1 wraps to 0, so going on after a last line without a newline would start over from
      // the first line for ever.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return objects;
  }
  ScratchFolder folder_;
  std::vector<std::string> names_;
};

TEST_F(BatchAutomation, SkipExistingFinishesAnInterruptedBatchAndLeavesWrittenOutputsAlone) {
  const std::string in = folder_ / "in", out = folder_ / "out";
  // The whole batch has to succeed first, or the outputs counted as skipped below would not be
  // there.
  ASSERT_EQ(Watermark({"-r", in, "--out-dir", out}).exitCode, 0);
  // As if the first run had been killed after some files: two outputs are missing, one is ours.
  std::filesystem::remove(out + "/b.png");
  std::filesystem::remove(out + "/sub/g.png");
  // This text is no picture, so if any later run wrote c.png again, reading it back would show the
  // difference.
  WriteText(out + "/c.png", "kept as it is");

  // Seven inputs less the two removed outputs leave five to skip. This run also puts b.png and
  // sub/g.png back, so the loop below has to remove them again on each pass.
  const auto plain = Watermark({"-r", in, "--out-dir", out});
  // Without the option each existing output is named and counted as skipped; nothing fails.
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_THAT(plain.err, HasSubstr(out + "/c.png exists (use --force to replace it), skipped"));
  EXPECT_THAT(plain.err, HasSubstr("2 written, 5 skipped, 0 failed"));
  EXPECT_EQ(ReadText(out + "/c.png"), "kept as it is");

  // One worker and several must agree on the counts and on what they leave alone.
  for (const char* workers : {"1", "3"}) {
    std::filesystem::remove(out + "/b.png");
    std::filesystem::remove(out + "/sub/g.png");
    const auto rerun = Watermark({"-r", in, "--out-dir", out, "--skip-existing", "-j", workers});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_THAT(rerun.err, HasSubstr("2 written, 5 skipped, 0 failed"));
    for (const std::string& name : names_) EXPECT_TRUE(Exists(out + "/" + name)) << name;
    EXPECT_EQ(ReadText(out + "/c.png"), "kept as it is");
  }
  // The last pass of the loop left all seven outputs in place, and a batch with nothing left to
  // write still exits with 0.
  const auto done = Watermark({"-r", in, "--out-dir", out, "--skip-existing"});
  EXPECT_EQ(done.exitCode, 0);
  EXPECT_THAT(done.err, HasSubstr("7 skipped"));
}

TEST_F(BatchAutomation, ARunKilledMidwayIsFinishedByARerunWithSkipExisting) {
  // Pages slow enough to encode that the kill lands with the batch part done.
  Picture noise{500, 500, false, {}};
  noise.pixels.resize(noise.stride() * noise.height);
  std::uint32_t state = 777;
  // The multiplication wraps modulo 2^32, and the top byte is taken because the low bits of such a
  // generator repeat after short periods. Noise hardly compresses, which makes encoding slow, and
  // the fixed seed gives the same pages on every run.
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  std::filesystem::create_directories(folder_ / "big");
  for (int i = 0; i < 30; ++i) WritePicture(folder_ / ("big/n" + std::to_string(i) + ".png"), noise, FileFormat::Png);
  const std::string out = folder_ / "out";
  const std::vector<std::string> arguments = {"watermark", "--text", "X", "--compression", "9", "-j", "2",
                                              folder_ / "big", "--out-dir", out};
  const int pid = enginetest::StartQel(arguments, folder_ / "stdout", folder_ / "stderr");
  ASSERT_GT(pid, 0);
  // Until the batch creates the output folder, the iterator opened with an error code is simply at
  // its end, so the count is 0 instead of an exception. Names that begin with a dot are not
  // counted as finished outputs.
  auto outputs = [&] {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(out, ignored))
      count += entry.path().extension() == ".png" && entry.path().filename().string()[0] != '.';
    return count;
  };
  // Polls every half millisecond and stops as soon as three outputs are there. After 60000 polls,
  // about 30 seconds, it gives up and the assertion on before fails.
  for (int waited = 0; waited < 60000 && outputs() < 3; ++waited) usleep(500);
  // A negative pid signals the whole process group, so processes the batch started in that group
  // die with it. This relies on the pid from StartQel also being the id of its group.
  kill(-pid, SIGKILL);
  // Wait for the end before counting: an output finished after the count would make before too
  // small for the message expected of the rerun.
  enginetest::WaitQel(pid);
  const std::size_t before = outputs();
  ASSERT_GE(before, 3u);
  // This also keeps 30 - before from being 0 or wrapping around, as the count is unsigned.
  ASSERT_LT(before, 30u) << "the batch ended before the kill";

  std::vector<std::string> rerun = arguments;
  rerun.push_back("--skip-existing");
  const auto finished = RunQel(rerun);
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  // If four outputs were there at the kill, the rerun has to report "26 written, 4 skipped".
  EXPECT_THAT(finished.err, HasSubstr(std::to_string(30 - before) + " written, " + std::to_string(before) + " skipped"));
  // The rerun does not touch outputs that were already there, so reading every page back also
  // shows that the kill left no half-written file under a final name.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ReadPicture(out + "/n" + std::to_string(i) + ".png").width, 500u) << i;
}

TEST_F(BatchAutomation, JsonPrintsOneObjectPerFileAndNothingElseOnStandardOutput) {
  const std::string in = folder_ / "in", out = folder_ / "out";
  // One input that fails and one output that already exists give a single run all three results:
  // written, skipped and failed.
  WriteText(folder_ / "in/broken.png", "not a picture");
  std::filesystem::create_directories(out);
  WriteText(out + "/a.png", "exists");
  for (const char* workers : {"1", "4"}) {
    // -v would print the plug-in's greeting and each file on standard output without --json.
    const auto run = Watermark({in, "--out-dir", out, "--json", "--skip-existing", "-v", "-j", workers});
    // One failed file makes the exit status 1, although the other pages are still written.
    EXPECT_EQ(run.exitCode, 1);
    std::map<std::string, nlohmann::json> byInput;
    for (const nlohmann::json& object : Objects(run.out)) {
      // A bare number or string is valid JSON too, and looking up a key in it would throw.
      ASSERT_TRUE(object.is_object());
      for (const char* key : {"input", "output", "status", "reason", "pages", "read_ms", "draw_ms", "write_ms"})
        EXPECT_TRUE(object.contains(key)) << key << " in " << object.dump();
      // Keyed by input path, so the checks below do not depend on the order in which several
      // workers report.
      byInput[object["input"].get<std::string>()] = object;
    }
    // Five pages and broken.png: without -r the two pages in in/sub are not taken.
    ASSERT_EQ(byInput.size(), 6u) << run.out;
    const nlohmann::json& written = byInput[folder_ / "in/b.png"];
    EXPECT_EQ(written["status"], "written");
    EXPECT_EQ(written["output"], out + "/b.png");
    EXPECT_TRUE(written["reason"].is_null());
    EXPECT_EQ(written["pages"], 1);
    EXPECT_GT(written["draw_ms"].get<double>(), 0.0);
    EXPECT_EQ(byInput[folder_ / "in/a.png"]["status"], "skipped");
    const nlohmann::json& broken = byInput[folder_ / "in/broken.png"];
    EXPECT_EQ(broken["status"], "failed");
    EXPECT_EQ(broken["pages"], 0);
    EXPECT_THAT(broken["reason"].get<std::string>(), HasSubstr("not an image"));
    EXPECT_THAT(run.err, HasSubstr("broken.png"));
    // The next pass must find these four missing to report them as written again; a.png stays so
    // that it is skipped again.
    for (const char* name : {"b.png", "c.png", "d.png", "e.png"}) std::filesystem::remove(out + "/" + name);
  }
}

TEST_F(BatchAutomation, JsonKeepsPathsOfAnyBytesValid) {
  const std::string in = folder_ / "in";
  // The name holds a quote and a backslash, which JSON must escape, and the byte 0xff, which never
  // occurs in valid UTF-8. The parser rejects invalid UTF-8, so printing that byte raw would
  // already fail in Objects.
  const std::string odd = folder_ / "quote\"back\\slash\xff.png";
  std::filesystem::copy_file(folder_ / "in/a.png", odd);
  const auto run = Watermark({odd, "-o", folder_ / "o\"ut.png", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto objects = Objects(run.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["output"], folder_ / "o\"ut.png");
  // Only the part before the 0xff byte is compared, since that byte cannot stand in the JSON as
  // itself. The output path above has no such byte and must come back exactly.
  EXPECT_THAT(objects[0]["input"].get<std::string>(), HasSubstr("quote\"back\\slash"));
}

TEST_F(BatchAutomation, ShardsTogetherTakeEveryInputOnceAndSplitTheSameFromAnyRoot) {
  const std::string in = folder_ / "in";
  // A count of 1 must take everything, and with 9 shards over seven files at least two are empty,
  // which must still exit with 0.
  for (const int count : {1, 2, 3, 5, 9}) {
    // A multiset keeps a file taken by two shards twice, where a set would hide the repeat.
    std::multiset<std::string> taken;
    for (int index = 1; index <= count; ++index) {
      const std::string shard = std::to_string(index) + "/" + std::to_string(count);
      const auto run = Watermark({"-r", in, "--out-dir", folder_ / ("out" + std::to_string(count)), "--json",
                                  "--shard", shard});
      EXPECT_EQ(run.exitCode, 0) << shard << run.err;
      std::set<std::string> here;
      for (const nlohmann::json& object : Objects(run.out)) {
        // For example, in/sub/f.png becomes sub/f.png, the form used in names_.
        const std::string relative = std::filesystem::path(object["input"].get<std::string>()).lexically_relative(in);
        taken.insert(relative);
        here.insert(relative);
      }
      // The same folder reached by another path splits the same way: the hash is of the path under it.
      const auto moved = RunQel({"watermark", "--text", "X", "-r", "..", "--out-dir", folder_ / "dry", "--dry-run",
                                 "--shard", shard},
                                {}, folder_ / "in/sub");
      std::set<std::string> elsewhere;
      std::size_t start = 0;
      // This run starts in in/sub with ".." as its root, so a line begins "../sub/f.png -> " and
      // is cut to "../sub/f.png", then to "sub/f.png". An empty shard lists no files and leaves
      // both sets empty.
      for (std::size_t end; (end = moved.out.find(" -> ", start)) != std::string::npos;) {
        elsewhere.insert(std::filesystem::path(moved.out.substr(start, end - start)).lexically_relative(".."));
        start = moved.out.find('\n', end) + 1;
      }
      EXPECT_EQ(here, elsewhere) << shard;
    }
    // Equal multisets mean that no input was left out and none was taken by two shards.
    EXPECT_EQ(taken, std::multiset<std::string>(names_.begin(), names_.end())) << count << " shards";
  }
}

TEST_F(BatchAutomation, FilesFromReadsLinesOrNulSeparatedPathsFromAFileOrStandardInput) {
  const std::string odd = folder_ / "in/line\nbreak.png";
  std::filesystem::copy_file(folder_ / "in/a.png", odd);
  // The first path ends in CR LF, a blank line follows, and the second ends in LF alone. The run
  // succeeds only if the carriage return is not taken as part of the name and the blank line is
  // not taken as a path.
  WriteText(folder_ / "list.txt", folder_ / "in/a.png\r\n\n" + folder_ / "in/sub/f.png\n");
  const auto lines = Watermark({"--files-from", folder_ / "list.txt", "--out-dir", folder_ / "lines"});
  EXPECT_EQ(lines.exitCode, 0) << lines.err;
  EXPECT_TRUE(Exists(folder_ / "lines/a.png"));
  // A listed file lands directly in the output folder, so in/sub/f.png becomes f.png without the
  // sub/ that -r keeps.
  EXPECT_TRUE(Exists(folder_ / "lines/f.png"));

  // The NUL is added as a string of length 1, because a "\0" literal appended as a C string would
  // add nothing.
  WriteText(folder_ / "list0", folder_ / "in/b.png" + std::string(1, '\0') + odd + std::string(1, '\0'));
  // The plain argument in/c.png is taken along with the paths from the list.
  const auto nul = Watermark({"--files-from", folder_ / "list0", "-0", folder_ / "in/c.png", "--out-dir", folder_ / "nul"});
  EXPECT_EQ(nul.exitCode, 0) << nul.err;
  for (const char* name : {"b.png", "c.png", "line\nbreak.png"}) EXPECT_TRUE(Exists(folder_ / "nul/" + std::string(name))) << name;

  // The shell returns the status of the last command in a pipeline, so the check below sees qel's
  // exit status and not that of find. The quotes keep a folder path with spaces in one piece.
  const std::string command = "cd '" + folder_.path() + "' && find in -name '*.png' -print0 | '" + enginetest::QelPath() +
                              "' watermark --text X --files-from - -0 --out-dir piped > log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(folder_ / "log");
  EXPECT_TRUE(Exists(folder_ / "piped/line\nbreak.png"));
  EXPECT_TRUE(Exists(folder_ / "piped/f.png"));
}

TEST_F(BatchAutomation, DryRunListsWhatWouldBeWrittenAndTouchesNothing) {
  const std::string in = folder_ / "in", out = folder_ / "out";
  const auto listed = Watermark({"-r", in, "--out-dir", out, "--dry-run"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  for (const std::string& name : names_) EXPECT_THAT(listed.out, HasSubstr(in + "/" + name + " -> " + out + "/" + name + "\n"));
  // Not even the output folder may be created by a dry run.
  EXPECT_FALSE(Exists(out));

  // An output that is there would be skipped, as the run skips it; what would fail is named with its
  // reason, and the exit status says so; skipped ones are not listed with --skip-existing.
  std::filesystem::create_directories(out + "/sub");
  WriteText(out + "/a.png", "old");
  WriteText(out + "/sub/f.png", "old");
  const auto clash = Watermark({"-r", in, "--out-dir", out, "--dry-run", "--json"});
  EXPECT_EQ(clash.exitCode, 0);
  std::map<std::string, std::string> statuses;
  for (const nlohmann::json& object : Objects(clash.out)) statuses[object["output"]] = object["status"];
  EXPECT_EQ(statuses[out + "/a.png"], "skipped");
  EXPECT_EQ(statuses[out + "/b.png"], "planned");
  // The missing input is reported and makes the exit status 1, yet the rest of the batch is still
  // examined, as the message about a.png shows.
  const auto failing = Watermark({"-r", in, in + "/missing.png", "--out-dir", out, "--dry-run"});
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_THAT(failing.err, HasSubstr("missing.png: no such file"));
  EXPECT_THAT(failing.err, HasSubstr(out + "/a.png exists (use --force to replace it), skipped"));
  const auto resume = Watermark({"-r", in, "--out-dir", out, "--dry-run", "--skip-existing"});
  EXPECT_EQ(resume.exitCode, 0);
  EXPECT_THAT(resume.out, Not(HasSubstr("a.png")));
  EXPECT_THAT(resume.out, HasSubstr(out + "/b.png"));
  EXPECT_EQ(ReadText(out + "/a.png"), "old");
  // The iterator does not descend, so the two entries are a.png and sub, both made by this test;
  // an output such as b.png would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 2);
}

TEST_F(BatchAutomation, BadAutomationOptionsExitWith2NamingTheOptionBeforeAnyFileIsTouched) {
  const std::string in = folder_ / "in", out = folder_ / "out";
  WriteText(folder_ / "nul-list", folder_ / "in/a.png" + std::string(1, '\0'));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--shard", "4/3"}, "--shard: '4/3' is not K/N with 1 <= K <= N (for example --shard 2/4)"},
      {{"--shard", "0/0"}, "--shard: '0/0'"},
      {{"--shard", "1/0"}, "--shard: '1/0'"},
      {{"--shard", "2"}, "--shard: '2'"},
      {{"--shard", "-1/3"}, "--shard"},
      {{"--shard", "1/x"}, "--shard: '1/x'"},
      {{"--skip-existing", "-f"}, "--skip-existing and --force"},
      {{"--files-from", folder_ / "missing.txt"}, "--files-from: cannot read " + folder_ / "missing.txt"},
      {{"--files-from", folder_ / "nul-list"}, "holds a NUL byte: give -0"},
      {{"-0"}, "-0: give it with --files-from FILE"},
      {{"--json", "-o", "-"}, "--json and -o - both want standard output"},
  };
  // Each case adds its options to an otherwise valid command, so the refusal comes from them
  // alone. The message need only be part of standard error, and the short ones pin little more
  // than the option's name.
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {in, "--out-dir", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto run = Watermark(arguments);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
    // A missing output folder shows that the options were refused before the batch began to write.
    EXPECT_FALSE(Exists(out)) << c.message;
  }
  // This case runs apart because the loop above always passes --out-dir.
  const auto inPlace = Watermark({in, "--in-place", "--skip-existing"});
  EXPECT_EQ(inPlace.exitCode, 2);
  EXPECT_THAT(inPlace.err, HasSubstr("--skip-existing cannot be used with --in-place"));
}

TEST_F(BatchAutomation, AnEmptyShareOfASmallBatchSucceeds) {
  const std::string one = folder_ / "in/a.png";
  int empty = 0;
  // Seven files could in principle fill all four shards tried here, but the split depends on the
  // paths under the root, which are fixed, so the result is the same on every run.
  for (int index = 1; index <= 4; ++index) {
    const auto run = Watermark({"-r", folder_ / "in", "--out-dir", folder_ / "out", "--shard",
                                std::to_string(index) + "/40"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    empty += run.err.find("nothing to do") != std::string::npos;
  }
  EXPECT_GT(empty, 0) << "seven inputs over forty shards leave some shards empty";
}

}  // namespace

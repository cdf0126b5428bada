// The Kubernetes recipe of docs/scale-out.md: the Indexed Job manifest's own command, run locally
// as its pods would run it (every index at once, /data a scratch folder), must together do every
// input once, and a restarted pod must write nothing again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// These tests check that work split into shards covers every input exactly once. The first reads
// the command out of the job manifest, so that the documented recipe itself is tested, and runs it
// as several local processes over one scratch folder. Shards are then compared through their JSON
// reports, one object a line, with counts kept per input. A second run over the same folder must
// write nothing new. The tests that need GNU parallel or kubectl are skipped where the tool is not
// installed.
const std::string kManifest = std::string(QEL_SOURCE_DIR) + "/docs/kubernetes/watermark-job.yaml";

// Filled by ReadManifest and used by RunPods. A field that is not found keeps its default of 0 or
// an empty string, which the first test then rejects or finds unequal.
struct IndexedJob {
  int completions = 0;
  std::string shards;  // the SHARDS variable
  std::string text;    // the TEXT variable
  std::string script;  // the container's sh -c script
};

// Removes leading spaces only, since the difference in length is used as the line's indent. A line
// of nothing but spaces gives an empty string.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The few fields of the manifest the pods depend on, read line by line.
IndexedJob ReadManifest() {
  IndexedJob job;
  std::istringstream lines(ReadText(kManifest));
  std::string line, variable;
  bool inScript = false;
  std::size_t scriptIndent = 0;
  while (std::getline(lines, line)) {
    const std::string trimmed = Trimmed(line);
    const std::size_t indent = line.size() - trimmed.size();
    if (inScript) {
      // The script block ends at the first line with text that is indented less. That line falls
      // through to the checks below, as it may itself be a field.
      if (!trimmed.empty() && indent < scriptIndent) inScript = false;
      else {
        // The block's own indent is cut off and deeper indentation is kept. Blank lines are kept
        // as well, without calling substr on a line that may be shorter than the indent.
        job.script += (trimmed.empty() ? "" : line.substr(scriptIndent)) + "\n";
        continue;
      }
    }
    // The 12 is the length of the key with its colon; atoi skips the space that follows.
    if (trimmed.rfind("completions:", 0) == 0) job.completions = std::atoi(trimmed.substr(12).c_str());
    // A value line does not say what it belongs to, so the latest name is remembered until the
    // value arrives.
    if (trimmed.rfind("- name: ", 0) == 0) variable = trimmed.substr(8);
    if (trimmed.rfind("value: ", 0) == 0) {
      std::string value = trimmed.substr(7);
      // Removes the surrounding quotes, so that "8" would be read as 8.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      if (variable == "SHARDS") job.shards = value;
      if (variable == "TEXT") job.text = value;
    }
    if (trimmed == "- |") {
      inScript = true;
      // The script's text starts two columns further in than the dash that opens the block.
      scriptIndent = indent + 2;
    }
  }
  return job;
}

// Runs every pod's command at once; returns the shell's status (0 when every pod exited 0).
int RunPods(const IndexedJob& job, const ScratchFolder& data, const std::vector<int>& indexes) {
  std::string script = job.script;
  // The pods mount their volume at /data; here each mention, 5 characters long, is replaced by the
  // scratch folder. The next search starts one character on, past the start of the path just
  // inserted.
  for (std::size_t at = script.find("/data"); at != std::string::npos; at = script.find("/data", at + 1))
    script.replace(at, 5, data.path());
  WriteText(data / "pod.sh", script);
  // The build's folder is put first on PATH, so the script's plain qel is the program under test.
  // SHARDS and TEXT are exported as the manifest sets them for the container.
  std::string command = "export PATH='" + enginetest::BinFolder() + ":" + std::getenv("PATH") + "' SHARDS='" +
                        job.shards + "' TEXT='" + job.text + "'; failed=0; pids=";
  // Each pod is started in the background with its own index, and its process id is added to pids,
  // so that all of them run at the same time.
  for (const int index : indexes)
    command += "; JOB_COMPLETION_INDEX=" + std::to_string(index) + " sh '" + data / "pod.sh" + "' 2>>'" +
               data / "log" + "' & pids=\"$pids $!\"";
  // The processes are waited for one by one because a wait without an id would hide their exit
  // codes; a single failure turns the final status to 1.
  command += "; for pid in $pids; do wait $pid || failed=1; done; exit $failed";
  return std::system(command.c_str());
}

TEST(ScaleOut, IndexedJobShardsTogetherDoEveryInputOnce) {
  const IndexedJob job = ReadManifest();
  ASSERT_GT(job.completions, 1);
  EXPECT_EQ(job.shards, std::to_string(job.completions)) << "SHARDS must equal completions";
  EXPECT_THAT(ReadText(kManifest), HasSubstr("completionMode: Indexed"));
  // Kubernetes counts indexes from 0 and --shard counts from 1, so index 0 must become shard 1 and
  // the last index the last shard.
  ASSERT_THAT(job.script, HasSubstr("--shard \"$((JOB_COMPLETION_INDEX + 1))/$SHARDS\""));

  ScratchFolder data;
  std::vector<std::string> inputs;
  for (int i = 0; i < 23; ++i) {
    // Every third picture goes into a subfolder, 8 of the 23, so the shards must agree on the
    // order of a nested tree.
    const std::string relative = (i % 3 == 0 ? "in/deep/" : "in/") + std::to_string(i) + ".png";
    std::filesystem::create_directories(std::filesystem::path(data / relative).parent_path());
    WritePicture(data / relative, Pattern(16, 12, false, static_cast<unsigned>(i)), FileFormat::Png);
    inputs.push_back(data / relative);
  }
  std::vector<int> everyIndex;
  for (int index = 0; index < job.completions; ++index) everyIndex.push_back(index);
  ASSERT_EQ(RunPods(job, data, everyIndex), 0) << ReadText(data / "log");

  std::map<std::string, int> done;
  for (int index = 0; index < job.completions; ++index) {
    std::istringstream report(ReadText(data / ("reports/shard-" + std::to_string(index) + ".jsonl")));
    for (std::string line; std::getline(report, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      // The output folder starts empty, so a skipped or failed input here means that a shard did
      // not do its part.
      EXPECT_EQ(object["status"], "written") << line;
      ++done[object["input"].get<std::string>()];
    }
  }
  std::map<std::string, int> once;
  for (const std::string& input : inputs) once[input] = 1;
  // Equal maps rule out three things at once: an input left out, one done by two shards, and one
  // reported that was never given.
  EXPECT_EQ(done, once);
  for (const std::string& input : inputs) {
    // Outputs mirror the input tree, so in/deep/3.png is expected at out/deep/3.png.
    const std::string output = data / ("out/" + std::filesystem::path(input).lexically_relative(data / "in").string());
    EXPECT_TRUE(enginetest::Exists(output)) << output;
  }

  // A pod restarted after its shard was done finds nothing to write and succeeds.
  ASSERT_EQ(RunPods(job, data, {1}), 0) << ReadText(data / "log");
  // Index 1 ran before over the same folder, so its outputs exist. Its report must be the new
  // run's, or the old lines would still say written.
  const std::string rerun = ReadText(data / "reports/shard-1.jsonl");
  EXPECT_THAT(rerun, Not(HasSubstr("\"written\"")));
}

// The GNU parallel recipe with local workers standing in for the ssh hosts.
TEST(ScaleOut, ParallelOverLocalWorkersDoesEveryInputOnce) {
  if (std::system("command -v parallel > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  ScratchFolder folder;
  for (int i = 0; i < 30; ++i) {
    // Odd numbers go to one folder and even ones to the other, 15 each.
    std::filesystem::create_directories(folder / (i % 2 ? "scans/a" : "scans/b"));
    WritePicture(folder / ((i % 2 ? "scans/a/" : "scans/b/") + std::to_string(i) + ".png"), Pattern(8, 8, false),
                 FileFormat::Png);
  }
  std::filesystem::create_directories(folder / "reports");
  // In -S, a colon means the local machine, and 2/: gives it two jobs, so two such workers share
  // the 16 shards. Each {} becomes a number from seq, both in the shard and in its report's name.
  const std::string command = "cd '" + folder.path() + "' && export PATH='" + enginetest::BinFolder() + ":" +
                              std::getenv("PATH") +
                              "' && seq 1 16 | parallel --will-cite -S 2/:,2/: \"qel watermark --text DRAFT -r scans "
                              "--out-dir marked --skip-existing --json --shard {}/16 > reports/shard-{}.jsonl\" 2> log";
  // The first round writes everything. The second repeats the command over the same folder, where
  // --skip-existing must report each input as skipped, still once in total.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(folder / "log");
    std::map<std::string, int> seen;
    for (int shard = 1; shard <= 16; ++shard) {
      std::istringstream report(ReadText(folder / ("reports/shard-" + std::to_string(shard) + ".jsonl")));
      for (std::string line; std::getline(report, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_EQ(object["status"], run == 0 ? "written" : "skipped") << line;
        ++seen[object["input"].get<std::string>()];
      }
    }
    // A size of 30 means that no input is missing, and the counts of 1 below mean that none was
    // handled twice.
    EXPECT_EQ(seen.size(), 30u);
    for (const auto& [input, count] : seen) EXPECT_EQ(count, 1) << input;
  }
}

TEST(ScaleOut, ManifestIsAcceptedByKubectl) {
  if (std::system("command -v kubectl > /dev/null 2>&1") != 0) GTEST_SKIP() << "kubectl is not installed";
  ScratchFolder folder;
  // A client dry run creates nothing in a cluster and prints only the name of the object.
  const std::string command = "kubectl create --dry-run=client -o name -f '" + kManifest + "' > '" + folder / "out" +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = ReadText(folder / "out");
  // Even a dry run may try to reach a cluster. If that is why it failed, the result says nothing
  // about the manifest, so the test is skipped; other failures still count.
  if (status != 0 && (out.find("connection refused") != std::string::npos ||
                      out.find("failed to download openapi") != std::string::npos ||
                      out.find("unable to recognize") != std::string::npos))
    GTEST_SKIP() << "kubectl cannot reach a cluster to check the manifest against";
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("job.batch/qel-watermark"));
}

}  // namespace

// The plan of a watermark run in-process: folders expand to their images with relative outputs,
// and clashes between outputs and inputs fail the job up front.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "engine/page/watermark_jobs.h"
#include "engine_test_support.h"

using enginetest::ScratchFolder;
using enginetest::WriteText;
using qel::engine::PlanJobs;
using qel::engine::WatermarkJob;
using qel::engine::WatermarkOptions;
using ::testing::HasSubstr;

namespace {

// Holds just the fields these tests compare. The defaulted equality lets a whole plan be checked
// against a literal list, order included.
struct Planned {
  std::string input, output, failure;
  bool operator==(const Planned&) const = default;
};

std::vector<Planned> Plan(const WatermarkOptions& options) {
  std::vector<Planned> plan;
  for (const WatermarkJob& job : PlanJobs(options)) plan.push_back({job.input, job.output, job.failure});
  return plan;
}

// GoogleTest finds this operator through the type's namespace and prints readable jobs when two
// plans differ.
std::ostream& operator<<(std::ostream& out, const Planned& job) {
  return out << job.input << " -> " << job.output << " [" << job.failure << "]";
}

}  // namespace

// The files hold only "x", so planning cannot depend on decoding them. The text file, the dot
// names and the FIFO are left out, the last in spite of its .png ending.
TEST(WatermarkJobsUnit, FoldersGiveTheirImagesSortedWithOutputsUnderTheOutDir) {
  ScratchFolder in;
  ScratchFolder out;
  std::filesystem::create_directories(in / "sub/deeper");
  std::filesystem::create_directories(in / ".hidden");
  for (const char* name : {"b.png", "a.JPG", "notes.txt", ".dot.png", "sub/c.tif", "sub/deeper/d.webp", ".hidden/e.png"})
    WriteText(in / name, "x");
  ASSERT_EQ(mkfifo((in / "pipe.png").c_str(), 0600), 0);

  WatermarkOptions options;
  options.inputs = {in.path()};
  options.outDir = out.path();
  // A set format replaces the ending, so a.JPG becomes a.png. Once it is cleared below, outputs
  // keep their own ending, capitals included.
  options.format = "png";
  EXPECT_EQ(Plan(options), (std::vector<Planned>{{in / "a.JPG", out / "a.png", ""}, {in / "b.png", out / "b.png", ""}}));

  options.recursive = true;
  options.format.clear();
  EXPECT_EQ(Plan(options), (std::vector<Planned>{{in / "a.JPG", out / "a.JPG", ""},
                                                 {in / "b.png", out / "b.png", ""},
                                                 {in / "sub/c.tif", out / "sub/c.tif", ""},
                                                 {in / "sub/deeper/d.webp", out / "sub/deeper/d.webp", ""}}));
}

// A clash is stored as the failure of its own job, so the plan keeps one entry per input, in input
// order.
TEST(WatermarkJobsUnit, ClashesAndMissingInputsFailTheirJobOnly) {
  ScratchFolder in;
  WriteText(in / "a.png", "x");
  WriteText(in / "a.jpg", "x");
  WriteText(in / "b.png", "x");

  WatermarkOptions options;
  options.inputs = {in / "a.png", in / "a.jpg", in / "missing.png", in / "b.png"};
  options.outDir = in.path();
  options.format = "png";
  const auto plan = Plan(options);
  // Stops the test before the indexing below could run past a shorter plan.
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_THAT(plan[0].failure, HasSubstr("is an input (use --in-place"));
  EXPECT_THAT(plan[1].failure, HasSubstr("is an input"));  // a.jpg would write a.png
  EXPECT_EQ(plan[2].failure, "no such file");
  EXPECT_THAT(plan[3].failure, HasSubstr("is an input"));

  // With a separate folder, a.png and a.jpg both map to a.png. The first input keeps the output,
  // and the second fails with a message naming both.
  ScratchFolder out;
  options.outDir = out.path();
  const auto separate = Plan(options);
  EXPECT_EQ(separate[0].failure, "");
  EXPECT_EQ(separate[1].failure, "the output " + out / "a.png" + " is also the output of " + in / "a.png");
  EXPECT_EQ(separate[3].failure, "");

  // In place, an output equal to its input is no longer a clash.
  options.outDir.clear();
  options.inPlace = true;
  options.format.clear();
  options.inputs = {in / "a.png"};
  EXPECT_EQ(Plan(options), (std::vector<Planned>{{in / "a.png", in / "a.png", ""}}));
}

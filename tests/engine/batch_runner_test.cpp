// The batch's worker processes: which jobs are told that cores are idle, so that a batch's last
// files may use the cores the other workers have left, and a job that crashes fails alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "engine/batch/batch_runner.h"

using qel::engine::JobOutcome;
using qel::engine::RunBatch;

namespace {

// For each job, whether its worker was told that cores are idle.
std::vector<bool> CoresIdleOfEachJob(std::size_t count, int workers) {
  std::vector<bool> told(count, false);
  std::vector<bool> ran(count, false);
  const qel::engine::JobFunction run = [](std::size_t, bool coresIdle) {
    return JobOutcome{true, coresIdle ? "idle" : "busy"};
  };
  const qel::engine::DoneFunction done = [&](std::size_t index, const JobOutcome& outcome) {
    ran[index] = outcome.ok;
    told[index] = outcome.message == "idle";
  };
  EXPECT_EQ(RunBatch(count, workers, run, done), 0);
  EXPECT_EQ(ran, std::vector<bool>(count, true));
  return told;
}

}  // namespace

TEST(BatchRunner, JobsGivenOutWhenFewerAreLeftThanWorkersAreToldCoresAreIdle) {
  struct Case {
    std::size_t count;
    int workers;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      // Three workers start on jobs 0 to 2; jobs 3 and 4 go out with 2 and 1 left.
      {5, 3, {false, false, false, true, true}},
      {7, 3, {false, false, false, false, false, true, true}},
      // As many workers as jobs: all start at once and share the cores from the start.
      {3, 3, {false, false, false}},
      // One worker runs the jobs one after another.
      {3, 1, {false, false, false}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CoresIdleOfEachJob(test.count, test.workers), test.expected)
        << test.count << " jobs on " << test.workers << " workers";
  }
}

// A job that kills its process fails with the signal named, at one worker as at several; the other
// jobs of the batch still run.
TEST(BatchRunner, AJobThatCrashesFailsAloneAtAnyNumberOfWorkers) {
  for (const int workers : {1, 3}) {
    std::vector<std::string> outcomes(4);
    const qel::engine::JobFunction run = [](std::size_t index, bool) {
      if (index == 1) raise(SIGSEGV);
      return JobOutcome{true, "ran"};
    };
    const qel::engine::DoneFunction done = [&](std::size_t index, const JobOutcome& outcome) {
      outcomes[index] = (outcome.ok ? "ok: " : "failed: ") + outcome.message;
    };
    EXPECT_EQ(RunBatch(outcomes.size(), workers, run, done), 0);
    EXPECT_EQ(outcomes[0], "ok: ran") << workers;
    // "... by signal 11 (Segmentation fault)"; under the sanitizers, which catch the signal, only the end.
    EXPECT_EQ(outcomes[1].rfind("failed: the worker process ended", 0), 0u) << outcomes[1];
    EXPECT_EQ(outcomes[2], "ok: ran") << workers;
    EXPECT_EQ(outcomes[3], "ok: ran") << workers;
  }
}

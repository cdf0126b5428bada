// The batch's messages and the -v lines go to standard error, the --json report to standard output,
// which carries data only: the plug-in's announcement on loading is never shown here.
#include "engine/batch/watermark_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/base/worker_threads.h"
#include "engine/batch/batch_runner.h"
#include "engine/batch/batch_selection.h"
#include "engine/batch/json_report.h"
#include "engine/batch/progress_bar.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/standard_streams.h"
#include "engine/page/page_job.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/plugin_loader.h"
#include "engine/script/script_engine.h"

namespace qel::engine {
namespace {

// Sends standard output to /dev/null while it lives (the plug-in announces itself there).
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 1);
    if (null >= 0) close(null);
  }
  ~QuietStandardOutput() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

struct BatchCounts {
  std::size_t written = 0;
  std::size_t existed = 0;  // not written: the output was there and --force was not given
  std::size_t failed = 0;
  int stoppedBy = 0;  // the signal that stopped the batch, 0 when it ran to its end
};

// Runs the jobs on options.jobs workers (none: inProcess), each job's outcome reported as it comes back.
BatchCounts RunJobs(const std::vector<WatermarkJob>& jobs, WatermarkOptions& options, bool overlapLastFiles, bool inProcess,
                    PageWatermarker& watermarker, JsonReport& report) {
  BatchCounts counts;
  const bool showProgress = !options.quiet && !options.verbose && jobs.size() > 1 && isatty(2);
  ProgressBar progress(jobs.size(), showProgress);
  const JobFunction run = [&](std::size_t index, bool coresIdle) {
    options.overlapStages = coresIdle && overlapLastFiles;
    return RunPageJob(jobs[index], options, watermarker, options.text);
  };
  const DoneFunction done = [&](std::size_t index, const JobOutcome& outcome) {
    const std::string& input = jobs[index].input;
    const std::string name = IsStandardStream(input) ? "standard input" : input;
    report.Write(FileReport{jobs[index].input, jobs[index].output,
                            outcome.ok ? "written" : outcome.exists ? "skipped" : "failed",
                            outcome.ok ? "" : outcome.message, outcome.ok ? static_cast<int>(outcome.pages) : 0,
                            outcome.times});
    if (outcome.exists) {
      ++counts.existed;
      if (!options.quiet) progress.Print(stderr, "qel watermark: " + name + ": " + outcome.message + ", skipped");
    } else if (outcome.ok) {
      ++counts.written;
      if (options.verbose) progress.Print(stderr, name + " -> " + outcome.message);
      if (!options.quiet && !outcome.note.empty()) progress.Print(stderr, "qel watermark: " + name + ": " + outcome.note);
    } else {
      ++counts.failed;
      progress.Print(stderr, "qel watermark: " + name + ": " + outcome.message);
    }
    progress.Advance();
  };
  counts.stoppedBy = RunBatch(jobs.size(), inProcess ? 0 : options.jobs, run, done);
  return counts;
}

}  // namespace

int RunWatermarkBatch(WatermarkOptions& options, std::vector<WatermarkJob> planned, const BatchSettings& settings) {
  const std::size_t plannedCount = planned.size();
  const AutomationOptions& automation = options.automation;
  BatchSelection selection = SelectJobs(std::move(planned), automation.shard, automation.skipExisting);
  const std::vector<WatermarkJob>& jobs = selection.run;
  JsonReport report(automation.json);
  if (automation.json && !report.active()) {
    std::fprintf(stderr, "qel watermark: --json: cannot take standard output for the report\n");
    return 1;
  }
  for (const WatermarkJob& job : selection.skipped) {
    report.Write(SkippedReport(job));
    if (options.verbose) std::fprintf(stderr, "qel watermark: %s: %s exists, skipped\n", job.input.c_str(), job.output.c_str());
  }
  if (automation.dryRun) return ListPlannedJobs(jobs, options.force || options.inPlace, report);
  if (jobs.empty()) {
    if (!options.quiet) {
      std::string others;
      if (automation.shard)
        others = ", " + std::to_string(plannedCount - selection.skipped.size()) + " of " + std::to_string(plannedCount) +
                 " inputs in other shards";
      std::fprintf(stderr, "qel watermark: nothing to do: %zu skipped%s\n", selection.skipped.size(), others.c_str());
    }
    return 0;
  }

  // Without --threads, a batch's last files overlap their stages on the cores the others left;
  // not under a memory limit, where the band in flight on each side could tip a file over it.
  const bool overlapLastFiles = options.threads == 0 && !settings.memoryLimited;
  if (options.threads == 0)
    options.threads = EncoderThreadsPerWorker(UsableCores(), options.jobs, jobs.size(), std::getenv("OMP_NUM_THREADS"));

  ScriptEngine engine;
  if (!engine.valid()) {
    std::fprintf(stderr, "qel watermark: cannot create a Lua state (out of memory)\n");
    return 1;
  }
  {
    QuietStandardOutput quiet;
    engine.LoadPlugins(PluginSearchPath(settings.pluginsFolder));
  }
  // Started before the workers fork, so each worker keeps its caches from file to file.
  KeptGdiplus gdiplus;
  PageWatermarker watermarker(engine, options);
  std::string error;
  if (!watermarker.Prepare(error)) {
    std::fprintf(stderr, "qel watermark: %s\n", error.c_str());
    return 2;
  }

  const BatchCounts counts = RunJobs(jobs, options, overlapLastFiles, settings.inProcess, watermarker, report);
  if (counts.stoppedBy != 0) {
    std::fprintf(stderr, "qel watermark: interrupted after %zu of %zu files; no partial output was left\n",
                 counts.written + counts.existed + counts.failed, jobs.size());
    return 128 + counts.stoppedBy;
  }
  const std::size_t skipped = selection.skipped.size() + counts.existed;
  if (!options.quiet && (jobs.size() > 1 || options.verbose || skipped > 0)) {
    if (skipped == 0)
      std::fprintf(stderr, "qel watermark: %zu written, %zu failed\n", counts.written, counts.failed);
    else
      std::fprintf(stderr, "qel watermark: %zu written, %zu skipped, %zu failed\n", counts.written, skipped,
                   counts.failed);
  }
  return counts.failed == 0 ? 0 : 1;
}

}  // namespace qel::engine

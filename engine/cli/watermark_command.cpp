// qel watermark: options, the plan of files, one Lua state with the plug-in (shared by the worker
// processes, which fork from it), and per file a page job and its report.
#include "engine/cli/watermark_command.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "engine/batch/batch_runner.h"
#include "engine/batch/batch_selection.h"
#include "engine/options/font_choice.h"
#include "engine/batch/json_report.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/cli/global_options.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/plugin_loader.h"
#include "engine/batch/progress_bar.h"
#include "engine/script/script_engine.h"
#include "engine/images/standard_streams.h"
#include "engine/page/page_job.h"
#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"
#include "engine/base/worker_threads.h"

namespace qel::engine {
namespace {

// Sends standard output to /dev/null while it lives (the plug-in announces itself there).
class QuietStandardOutput {
 public:
  explicit QuietStandardOutput(bool active) {
    if (!active) return;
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

}  // namespace

int WatermarkCommand(const GlobalOptions& global, const std::vector<std::string>& arguments) {
  WatermarkOptions options;
  int exitCode = 0;
  if (ParseWatermarkOptions(arguments, options, exitCode) == ParseOutcome::Exit) return exitCode;
  const bool toStandardOutput = IsStandardStream(options.output);
  if (toStandardOutput && isatty(1)) {
    std::fprintf(stderr, "qel watermark: -o -: standard output is a terminal; send it to a file or a pipe\n");
    return 2;
  }
  {
    FontChoice font;
    std::string error;
    if (!ChooseFont(options.font, options.fontIndex, options.bold, options.italic, font, error)) {
      std::fprintf(stderr, "qel watermark: %s\n", error.c_str());
      return 2;
    }
    options.font = font.faceName;
    if (!font.notice.empty() && !options.quiet && !options.text.empty()) std::fprintf(stderr, "qel watermark: %s\n", font.notice.c_str());
    for (MarkOptions& mark : options.marks) {
      if (!ChooseFont(mark.font, mark.fontIndex, mark.bold, mark.italic, font, error)) {
        std::fprintf(stderr, "qel watermark: %s: %s\n", mark.label.c_str(), error.c_str());
        return 2;
      }
      mark.font = font.faceName;
      if (!font.notice.empty() && !options.quiet && !mark.text.empty())
        std::fprintf(stderr, "qel watermark: %s: %s\n", mark.label.c_str(), font.notice.c_str());
    }
  }

  // Page-sized buffers of the decoders (a TIFF strip, say) are mapped and unmapped each time: left
  // to glibc's rising threshold they would come from the heap after the first page and keep a
  // page's worth there for the rest of a long document.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  std::vector<WatermarkJob> planned = PlanJobs(options);
  if (planned.empty()) {
    std::fprintf(stderr, "qel watermark: no image files in the inputs\n");
    return 1;
  }
  if (toStandardOutput && planned.size() > 1) {
    std::fprintf(stderr, "qel watermark: -o - (standard output) takes one page, and the inputs hold %zu files\n",
                 planned.size());
    return 2;
  }
  // With -o -, whatever prints to standard output (the plug-in, a script, -v) goes to standard error.
  std::optional<StandardOutputForPage> pageOutput;
  if (toStandardOutput) {
    pageOutput.emplace();
    if (!pageOutput->valid()) {
      std::fprintf(stderr, "qel watermark: -o -: standard output is closed\n");
      return 2;
    }
  }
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
  const bool overlapLastFiles = options.threads == 0 && global.memoryLimitBytes == 0;
  if (options.threads == 0)
    options.threads = EncoderThreadsPerWorker(UsableCores(), options.jobs, jobs.size(), std::getenv("OMP_NUM_THREADS"));

  ScriptEngine engine;
  if (!engine.valid()) {
    std::fprintf(stderr, "qel watermark: cannot create a Lua state (out of memory)\n");
    return 1;
  }
  {
    QuietStandardOutput quiet(!options.verbose || automation.json);
    engine.LoadPlugins(PluginSearchPath(global.pluginsFolder));
  }
  // Started before the workers fork, so each worker keeps its caches from file to file.
  KeptGdiplus gdiplus;
  PageWatermarker watermarker(engine, options);
  std::string error;
  if (!watermarker.Prepare(error)) {
    std::fprintf(stderr, "qel watermark: %s\n", error.c_str());
    return 2;
  }

  std::size_t failed = 0;
  std::size_t written = 0;
  const bool showProgress = !options.quiet && !options.verbose && jobs.size() > 1 && isatty(2);
  int stoppedBy = 0;
  {
    ProgressBar progress(jobs.size(), showProgress);
    const JobFunction run = [&](std::size_t index, bool coresIdle) {
      options.overlapStages = coresIdle && overlapLastFiles;
      return RunPageJob(jobs[index], options, watermarker, options.text);
    };
    const DoneFunction done = [&](std::size_t index, const JobOutcome& outcome) {
      const std::string& input = jobs[index].input;
      const std::string name = IsStandardStream(input) ? "standard input" : input;
      report.Write(FileReport{jobs[index].input, jobs[index].output, outcome.ok ? "written" : "failed",
                              outcome.ok ? "" : outcome.message, outcome.ok ? static_cast<int>(outcome.pages) : 0, outcome.times});
      if (outcome.ok) {
        ++written;
        if (options.verbose) progress.Print(stdout, name + " -> " + outcome.message);
        if (!options.quiet && !outcome.note.empty())
          progress.Print(stderr, "qel watermark: " + name + ": " + outcome.note);
      } else {
        ++failed;
        progress.Print(stderr, "qel watermark: " + name + ": " + outcome.message);
      }
      progress.Advance();
    };
    stoppedBy = RunBatch(jobs.size(), options.jobs, run, done);
  }
  if (stoppedBy != 0) {
    std::fprintf(stderr, "qel watermark: interrupted after %zu of %zu files; no partial output was left\n",
                 written + failed, jobs.size());
    return 128 + stoppedBy;
  }
  if (!options.quiet && (jobs.size() > 1 || options.verbose || !selection.skipped.empty())) {
    if (selection.skipped.empty())
      std::fprintf(stderr, "qel watermark: %zu written, %zu failed\n", written, failed);
    else
      std::fprintf(stderr, "qel watermark: %zu written, %zu skipped, %zu failed\n", written, selection.skipped.size(),
                   failed);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qel::engine

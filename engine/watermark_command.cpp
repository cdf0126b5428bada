// qel watermark: options, the plan of files, one Lua state with the plug-in (shared by the worker
// processes, which fork from it), and per file: read, draw, write atomically, report.
#include "engine/watermark_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>

#include "engine/batch_runner.h"
#include "engine/global_options.h"
#include "engine/page_files.h"
#include "engine/page_watermarker.h"
#include "engine/plugin_loader.h"
#include "engine/progress_bar.h"
#include "engine/script_engine.h"
#include "engine/streaming_page.h"
#include "engine/watermark_jobs.h"
#include "engine/watermark_options.h"
#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"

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

std::size_t PageBytes(const BitmapBuffer& page) { return std::size_t{page.stride} * page.height; }

// While it lives, the memory budget allows what is in use now (the page) and three eighths of a page
// more: the plug-in's band search then settles on bands of an eighth to a sixteenth of the page,
// drawn through its spool file, with room left for the drawing's own scratch memory. The page gives
// its rows back once the plug-in's copy has read them, and the result fills from the spool after
// that, so that about 1.2 pages are ever held. Small pages are left alone; a lower limit that is
// already set stays. Without lowMemory the cap applies only under a limit that leaves no room for a
// page-high band anyway (the page, the band, its trial block and the result), so that the plug-in
// spools in small bands instead of in halves of the page.
class MemoryCap {
 public:
  MemoryCap(std::size_t pageBytes, bool lowMemory) : previous_(qel::memory::Limit()) {
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    constexpr std::size_t kMargin = std::size_t{8} << 20;
    if (pageBytes < kWorthIt) return;
    const std::size_t inUse = qel::memory::InUse();
    const bool spoolsAnyway = previous_ != 0 && previous_ - std::min(previous_, inUse) < 3 * pageBytes + kMargin;
    if (!lowMemory && !spoolsAnyway) return;
    const std::size_t cap = inUse + pageBytes / 8 * 3 + kMargin;
    if (previous_ == 0 || cap < previous_) {
      qel::memory::SetLimit(cap);
      active_ = true;
    }
  }
  ~MemoryCap() {
    if (active_) qel::memory::SetLimit(previous_);
  }
  MemoryCap(const MemoryCap&) = delete;
  MemoryCap& operator=(const MemoryCap&) = delete;

 private:
  std::size_t previous_;
  bool active_ = false;
};

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

JobOutcome RunJobOrThrow(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker) {
  if (!job.failure.empty()) return {false, job.failure};
  auto start = std::chrono::steady_clock::now();
  const bool overwrite = options.force || options.inPlace;
  if (!overwrite && Exists(job.output)) return {false, job.output + " exists (use --force to replace it)"};

  std::string error;
  std::string written;
  switch (WatermarkPageInBands(job, options, watermarker, kPageBandRows, written, error)) {
    case BandedOutcome::Written: return {true, written};
    case BandedOutcome::Failed: return {false, error};
    case BandedOutcome::NotSuitable: break;
  }

  Page page;
  if (!ReadPage(job.input, options.rawSize, page, error)) return {false, error};
  if (options.dpi) page.colour->resolution = *options.dpi;
  const double readSeconds = SecondsSince(start);
  start = std::chrono::steady_clock::now();

  OwnedBitmap drawn;
  {
    MemoryCap cap(PageBytes(*page.colour), options.lowMemory);
    drawn = watermarker.Draw(std::move(page.colour), job.input, job.output, error);
  }
  if (!drawn) return {false, error};
  // The plug-in's page-high band is kept mapped for reuse once freed; the encoder needs the room now.
  qel::memory::ReleaseKeptMemory();
  const double drawSeconds = SecondsSince(start);
  start = std::chrono::steady_clock::now();

  const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
  if (!folder.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) return {false, "cannot create the folder " + folder.string() + ": " + failure.message()};
  }
  PageWriteOptions write;
  write.format = OutputFormatOf(job, page.format);
  write.quality = options.quality;
  write.compression = options.compression;
  write.threads = options.threads;
  write.overwrite = overwrite;
  write.sync = options.sync;
  if (!WritePage(*drawn, page, write, job.output, error)) return {false, error};
  char timing[128];
  std::snprintf(timing, sizeof timing, " (read %.3f s, draw %.3f s, write %.3f s; whole page)", readSeconds, drawSeconds,
                SecondsSince(start));
  return {true, job.output + (options.verbose ? timing : "")};
}

// Out of memory fails the file, and the batch goes on.
JobOutcome RunJob(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker) {
  try {
    return RunJobOrThrow(job, options, watermarker);
  } catch (const std::bad_alloc&) {
    return {false, "out of memory"};
  }
}

}  // namespace

int WatermarkCommand(const GlobalOptions& global, const std::vector<std::string>& arguments) {
  WatermarkOptions options;
  int exitCode = 0;
  if (ParseWatermarkOptions(arguments, options, exitCode) == ParseOutcome::Exit) return exitCode;

  const std::vector<WatermarkJob> jobs = PlanJobs(options);
  if (jobs.empty()) {
    std::fprintf(stderr, "qel watermark: no image files in the inputs\n");
    return 1;
  }

  ScriptEngine engine;
  if (!engine.valid()) {
    std::fprintf(stderr, "qel watermark: cannot create a Lua state (out of memory)\n");
    return 1;
  }
  {
    QuietStandardOutput quiet(!options.verbose);
    engine.LoadPlugins(PluginSearchPath(global.pluginsFolder));
  }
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
    const JobFunction run = [&](std::size_t index) { return RunJob(jobs[index], options, watermarker); };
    const DoneFunction done = [&](std::size_t index, const JobOutcome& outcome) {
      if (outcome.ok) {
        ++written;
        if (options.verbose) progress.Print(stdout, jobs[index].input + " -> " + outcome.message);
      } else {
        ++failed;
        progress.Print(stderr, "qel watermark: " + jobs[index].input + ": " + outcome.message);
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
  if (!options.quiet && (jobs.size() > 1 || options.verbose))
    std::fprintf(stderr, "qel watermark: %zu written, %zu failed\n", written, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace qel::engine

// qel watermark: options, the plan of files, one Lua state with the plug-in (shared by the worker
// processes, which fork from it), and per file: read, draw, write atomically, report.
#include "engine/cli/watermark_command.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>

#include "engine/batch/batch_runner.h"
#include "engine/batch/batch_selection.h"
#include "engine/base/elapsed_time.h"
#include "engine/options/font_choice.h"
#include "engine/batch/json_report.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/cli/global_options.h"
#include "engine/base/input_files.h"
#include "engine/images/page_colour.h"
#include "engine/images/page_files.h"
#include "engine/page/jpeg_block_page.h"
#include "engine/page/page_sequence.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/plugin_loader.h"
#include "engine/batch/progress_bar.h"
#include "engine/script/script_engine.h"
#include "engine/images/standard_streams.h"
#include "engine/page/streaming_page.h"
#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"
#include "engine/base/worker_threads.h"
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

// Draws one page: the page resolution as --dpi says, the text colour in the page's own profile,
// the text's fields filled in for this page, the memory cap while the plug-in draws, and the
// plug-in's kept memory given back for the encoder. text is the text the watermarker draws (the
// command's options.text).
OwnedBitmap DrawPage(Page& page, const TemplateContext& context, const WatermarkJob& job,
                     const WatermarkOptions& options, PageWatermarker& watermarker, std::string& text,
                     std::string& error) {
  if (options.dpi) page.colour->resolution = *options.dpi;
  // The text colour and the image are sRGB (or the image's own profile); an RGB page with its own
  // profile holds them in that profile's terms.
  watermarker.SetTextColour(TextColourForPage(page.metadata, options.colour));
  watermarker.SetImageProfile(page.metadata);
  watermarker.SetPage(static_cast<std::uint32_t>(context.page), static_cast<std::uint32_t>(context.pages));
  TemplateContext filled = context;
  filled.width = page.colour->width;
  filled.height = page.colour->height;
  filled.exif = &page.metadata.exif;
  if (options.textTemplate.HasFields()) text = options.textTemplate.Expand(filled);
  if (text.empty() && options.image.empty() && options.script.empty() &&
      (options.textTemplate.HasFields() || options.marks.empty())) {
    error = "the text is empty for this file: its fields have no value here (give a fallback, as in {exif:Artist|unknown})";
    return nullptr;
  }
  if (!watermarker.PreparePage(page.metadata, filled, error)) return nullptr;
  OwnedBitmap drawn;
  {
    MemoryCap cap(PageBytes(*page.colour), options.lowMemory);
    drawn = watermarker.Draw(std::move(page.colour), job.input, job.output, error);
  }
  // The plug-in's page-high band is kept mapped for reuse once freed; the encoder needs the room now.
  qel::memory::ReleaseKeptMemory();
  return drawn;
}

PageWriteOptions WriteOptionsOf(const WatermarkOptions& options) {
  PageWriteOptions write;
  write.quality = options.quality;
  write.compression = options.compression;
  write.threads = options.threads;
  write.overwrite = options.force || options.inPlace;
  write.sync = options.sync;
  return write;
}

// text is the text the watermarker draws (the command's options.text): a template with fields is
// filled in there for each file, and for each page of a document.
JobOutcome RunJobOrThrow(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                         std::string& text) {
  if (!job.failure.empty()) return {false, job.failure};
  JobTimes times;
  const auto failed = [&](const std::string& reason) { return JobOutcome{false, reason, {}, times}; };
  auto start = std::chrono::steady_clock::now();
  const bool overwrite = options.force || options.inPlace;
  const bool toStandardOutput = IsStandardStream(job.output);
  // An output that is there already is refused before anything is read (pages written to files of
  // their own are checked by their own names).
  if (!overwrite && !toStandardOutput && !options.pagesToFiles && Exists(job.output))
    return failed(job.output + " exists (use --force to replace it)");

  std::string error;
  StandardInputCopy standardInput;
  const bool fromStandardInput = IsStandardStream(job.input);
  if (fromStandardInput && !standardInput.Read(error)) return failed(error);
  const std::string& inputPath = fromStandardInput ? standardInput.path() : job.input;
  const TemplateContext context{job.input, job.number, 0, 0, 1, 1, nullptr};

  // Documents, animations and a page picked with --page go page by page.
  if (const bool raw = options.rawSize && FormatOfPath(job.input) == "rgb"; !raw) {
    InputPages pages;
    if (!CheckInputFile(inputPath, error)) return failed(standardInput.Named(error));
    if (!CountPages(inputPath, pages, error)) return failed(standardInput.Named(error));
    if (pages.count > 1 || options.page) {
      const DrawPageFunction draw = [&](Page& page, std::uint32_t index, std::string& reason) {
        TemplateContext pageContext = context;
        pageContext.page = static_cast<int>(index + 1);
        pageContext.pages = static_cast<int>(pages.count);
        return DrawPage(page, pageContext, job, options, watermarker, text, reason);
      };
      JobOutcome outcome = RunPagesJob(job, inputPath, options, pages, WriteOptionsOf(options), draw);
      if (!outcome.ok) outcome.message = standardInput.Named(outcome.message);
      return outcome;
    }
  }
  if (!overwrite && !toStandardOutput && Exists(job.output))
    return failed(job.output + " exists (use --force to replace it)");

  // A JPEG from a JPEG keeps the source's blocks where it can; -v says why when it cannot.
  JobOutcome kept;
  std::string reEncoded;
  switch (WatermarkJpegKeepingBlocks(job, inputPath, options, watermarker, text, kept, reEncoded)) {
    case BandedOutcome::Written: kept.pages = 1; return kept;
    case BandedOutcome::Failed: kept.message = standardInput.Named(kept.message); return kept;
    case BandedOutcome::NotSuitable: break;
  }
  const auto sayReEncoded = [&](JobOutcome outcome) {
    if (options.verbose && outcome.ok && !reEncoded.empty())
      outcome.message += " (the JPEG's blocks not kept: " + reEncoded +
                         (options.qualityGiven || reEncoded.rfind("the output is", 0) == 0
                              ? std::string(")")
                              : std::string("; re-encoded with its quantisation tables)"));
    return outcome;
  };

  JobOutcome banded;
  switch (WatermarkPageInBands(job, options, watermarker, kAutomaticBandRows, text, banded)) {
    case BandedOutcome::Written: banded.pages = 1; return sayReEncoded(banded);
    case BandedOutcome::Failed: return banded;
    case BandedOutcome::NotSuitable: break;
  }

  Page page;
  if (!ReadPage(inputPath, options.rawSize, page, error)) return failed(standardInput.Named(error));
  times.readMs = MillisecondsSince(start);
  start = std::chrono::steady_clock::now();

  OwnedBitmap drawn = DrawPage(page, context, job, options, watermarker, text, error);
  times.drawMs = MillisecondsSince(start);
  if (!drawn) return failed(error);
  start = std::chrono::steady_clock::now();

  const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
  if (!folder.empty() && !toStandardOutput) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) return failed("cannot create the folder " + folder.string() + ": " + failure.message());
  }
  PageWriteOptions write = WriteOptionsOf(options);
  write.format = OutputFormatOf(job, page.format);
  write.jpegTables = SourceJpegTables(inputPath, page.format, write.format, options);
  PageWriteReport report;
  const bool written = toStandardOutput ? WritePageToStandardOutput(*drawn, page, write, error, &report)
                                        : WritePage(*drawn, page, write, job.output, error, &report);
  times.writeMs = MillisecondsSince(start);
  if (!written) return failed(error);
  const std::string note = ConversionNote(page.metadata, write.format, !page.alpha.empty(), report.grey);
  char timing[128];
  std::snprintf(timing, sizeof timing, " (read %.3f s, draw %.3f s, write %.3f s; whole page)", times.readMs / 1000,
                times.drawMs / 1000, times.writeMs / 1000);
  JobOutcome outcome{true, (toStandardOutput ? std::string("standard output") : job.output) + (options.verbose ? timing : ""),
                     note, times};
  outcome.pages = 1;
  return sayReEncoded(outcome);
}

// Out of memory fails the file, and the batch goes on.
JobOutcome RunJob(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                  std::string& text) {
  try {
    return RunJobOrThrow(job, options, watermarker, text);
  } catch (const std::bad_alloc&) {
    return {false, "out of memory"};
  }
}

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
      return RunJob(jobs[index], options, watermarker, options.text);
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

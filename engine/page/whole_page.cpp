// Read, draw, write: the page and the drawn page are each whole in memory once.
#include "engine/page/whole_page.h"

#include "engine/base/elapsed_time.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "engine/page/jpeg_block_page.h"

namespace qel::engine {

// Accepts whatever it is given and looks at neither argument, so a strategy that is to have a say
// must be asked before this one.
bool WholePage::Takes(const PageInput&, const PagePreparation&) { return true; }

JobOutcome WholePage::Run(const PageInput& input, PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  JobTimes times;
  // Captures times by reference, so a failure carries the times of the steps finished before it
  // and zero progress is not reported for them.
  const auto failed = [&](const std::string& reason) { return JobOutcome{false, reason, {}, times}; };
  std::string error;

  // Reading is timed from input.started, not from here, so work done on the input before Run
  // counts as reading.
  auto start = input.started;
  Page page;
  if (!ReadPage(input.path, options.rawSize, page, error)) return failed(error);
  times.readMs = MillisecondsSince(start);
  start = std::chrono::steady_clock::now();

  OwnedBitmap drawn = preparation.DrawWholePage(page, 1, 1, error);
  times.drawMs = MillisecondsSince(start);
  if (!drawn) return failed(error);
  start = std::chrono::steady_clock::now();

  const bool toStandardOutput = IsStandardStream(job.output);
  if (!MakeFolderFor(job.output, error)) return failed(error);
  PageWriteOptions write = WriteOptionsOf(options);
  // The job's format may be empty until the input is read, so it is settled here; SourceJpegTables
  // takes the result, so this line must stay before it.
  write.format = OutputFormatOf(job, page.format);
  write.jpegTables = SourceJpegTables(input.path, page.format, write.format, options);
  PageWriteReport report;
  const bool written = toStandardOutput ? WritePageToStandardOutput(*drawn, page, write, error, &report)
                                        : WritePage(*drawn, page, write, job.output, error, &report);
  times.writeMs = MillisecondsSince(start);
  if (!written) return failed(error);
  // Has to follow the write, which fills in report.grey.
  const std::string note = ConversionNote(page.metadata, write.format, !page.alpha.empty(), report.grey);
  JobOutcome outcome{true,
                     (toStandardOutput ? std::string("standard output") : job.output) +
                         preparation.Timing(times, "whole page"),
                     note, times};
  outcome.pages = 1;
  return outcome;
}

}  // namespace qel::engine

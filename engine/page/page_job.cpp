// The strategies are asked in turn: a PDF document, a document's pages, a JPEG's blocks kept, then
// bands, then the whole page, which takes anything. A new family of documents is one more strategy in
// that list.
#include "engine/page/page_job.h"

#include <chrono>
#include <new>

#include "engine/base/input_files.h"
#include "engine/images/standard_streams.h"
#include "engine/page/banded_page.h"
#include "engine/page/document_pages.h"
#include "engine/page/jpeg_block_page.h"
#include "engine/page/page_preparation.h"
#include "engine/page/pdf_pages.h"
#include "engine/page/whole_page.h"

namespace qel::engine {
namespace {

JobOutcome OutputExists(const std::string& message) {
  JobOutcome outcome{false, message};
  outcome.exists = true;
  return outcome;
}

JobOutcome RunPageJobOrThrow(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                             std::string& text) {
  if (!job.failure.empty()) return {false, job.failure};
  const auto started = std::chrono::steady_clock::now();
  PagePreparation preparation(job, options, watermarker, text);
  std::string error;
  // An output that is there already is refused before anything is read (pages written to files of
  // their own are checked by their own names).
  if (!options.pagesToFiles && !preparation.MayWrite(job.output, error)) return OutputExists(error);

  StandardInputCopy standardInput;
  const bool fromStandardInput = IsStandardStream(job.input);
  if (fromStandardInput && !standardInput.Read(error)) return {false, error};
  const std::string& inputPath = fromStandardInput ? standardInput.path() : job.input;

  // A raw file has one page and no header to count it by.
  InputPages pages;
  const bool raw = options.rawSize && FormatOfPath(job.input) == "rgb";
  bool pdf = false;
  if (!raw) {
    if (!CheckInputFile(inputPath, error)) return {false, standardInput.Named(error)};
    // A PDF document's pages are not images to count.
    pdf = IsPdfInput(inputPath);
    if (!pdf && !CountPages(inputPath, pages, error)) return {false, standardInput.Named(error)};
  }
  if (!pdf && OutputFormatOf(job, "") == "pdf") return {false, "only a PDF document can be written as PDF"};
  if (!pdf && options.lastPage)
    return {false, "--page A-B picks pages of a PDF document; pick one page of this file with --page N"};
  const PageInput input{inputPath, pages, raw, started};

  PdfPages pdfPages;
  DocumentPages document;
  JpegBlockCopyPage blocks;
  BandedPage bands;
  WholePage whole;
  PageStrategy* const strategies[] = {&pdfPages, &document, &blocks, &bands, &whole};
  for (PageStrategy* strategy : strategies) {
    if (!strategy->Takes(input, preparation)) continue;
    // With --pages-to-files, an input of one page is written under the output's own name after all.
    if (strategy != &document && options.pagesToFiles && !preparation.MayWrite(job.output, error))
      return OutputExists(error);
    JobOutcome outcome = strategy->Run(input, preparation);
    if (!outcome.ok) outcome.message = standardInput.Named(outcome.message);
    // -v says why a JPEG's blocks were not kept, and whether the re-encode kept its tables.
    if (options.verbose && outcome.ok && !blocks.whyNot().empty()) {
      const std::string& why = blocks.whyNot();
      outcome.message += " (the JPEG's blocks not kept: " + why +
                         (options.qualityGiven || why.rfind("the output is", 0) == 0
                              ? std::string(")")
                              : std::string("; re-encoded with its quantisation tables)"));
    }
    return outcome;
  }
  return {false, "no way to draw this input"};
}

}  // namespace

JobOutcome RunPageJob(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                      std::string& text) {
  try {
    return RunPageJobOrThrow(job, options, watermarker, text);
  } catch (const std::bad_alloc&) {
    return {false, "out of memory"};
  }
}

}  // namespace qel::engine

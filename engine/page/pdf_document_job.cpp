// A job whose input is a PDF document.
#include "engine/page/pdf_document_job.h"

#include <chrono>
#include <cstdio>

#include "engine/base/elapsed_time.h"
#include "engine/images/standard_streams.h"
#include "engine/pdf/pdf_document.h"
#include "engine/pdf/pdf_stamper.h"

namespace qel::engine {

// Tells whether a file is a PDF and stamps one as a single document. RunPdfDocumentJob makes its
// refusals before the stamper is called, hands the whole of the reading, drawing and writing to
// one StampPdf call, then turns the result into a JobOutcome. The functions share no state.
bool IsPdfInput(const std::string& inputPath) { return pdf::IsPdfFile(inputPath); }

JobOutcome RunPdfDocumentJob(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (OutputFormatOf(job, "pdf") != "pdf")
    return {false, "a PDF document is written as PDF (name a .pdf output, or leave --format out)"};
  if (options.pagesToFiles) return {false, "--pages-to-files writes page images; a PDF document is stamped as one file"};
  if (!options.script.empty()) return {false, "--script draws on page images and cannot stamp a PDF document"};
  // inputPath is the file to open and job.input the name the job was given; the two differ when
  // the input is a copy of standard input.
  const pdf::PdfStampRequest request{inputPath, job.output, job.input, job.number};
  pdf::PdfStampResult stamped;
  std::string error;
  if (!pdf::StampPdf(request, options, stamped, error)) return {false, error};
  JobTimes times;
  // Stamping is one call, so its whole time counts as drawing.
  times.drawMs = MillisecondsSince(start);
  const bool toStandardOutput = IsStandardStream(job.output);
  std::string message = toStandardOutput ? std::string("standard output") : job.output;
  if (options.verbose) {
    char timing[96];
    std::snprintf(timing, sizeof timing, " (%zu pages stamped as PDF in %.3f s)", stamped.pages, times.drawMs / 1000);
    message += timing;
  }
  JobOutcome outcome{true, message, stamped.note, times};
  outcome.pages = static_cast<std::uint32_t>(stamped.pages);
  return outcome;
}

}  // namespace qel::engine

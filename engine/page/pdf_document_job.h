// The strategy for a PDF document: its pages are not decoded into images but stamped as PDF, the
// marks added as PDF text and images (engine/pdf), and the document written as PDF again.
#pragma once

#include <string>

#include "engine/options/watermark_options.h"
#include "engine/page/job_outcome.h"
#include "engine/page/watermark_jobs.h"

namespace qel::engine {

// True when the file read for a job is a PDF document.
bool IsPdfInput(const std::string& inputPath);

// Stamps the PDF at inputPath (the job's input, or the copy of standard input) into job.output. An
// output format other than PDF is refused.
JobOutcome RunPdfDocumentJob(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options);

}  // namespace qel::engine

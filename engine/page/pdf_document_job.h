// The strategies for a PDF document: its pages stamped as PDF, the marks added as PDF text and
// images (engine/pdf), the document written as PDF again; or, with --flatten, its pages rendered,
// drawn on like any image and written as a PDF of page images.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/options/watermark_options.h"
#include "engine/page/job_outcome.h"
#include "engine/images/page_files.h"
#include "engine/page/watermark_jobs.h"

namespace qel::engine {

// True when the file read for a job is a PDF document.
bool IsPdfInput(const std::string& inputPath);

// Stamps the PDF at inputPath (the job's input, or the copy of standard input) into job.output. An
// output format other than PDF is refused.
JobOutcome RunPdfDocumentJob(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options);

// --flatten: each page rendered with Poppler at --dpi (default 200), the marks drawn on it by draw
// (the module, as on any image; pages outside --page are left unmarked), and the page images
// written as a new PDF. An encrypted document is refused (the copy would not be encrypted), as is a
// signed one without --force.
// draw gets the page, its index from 0 and the document's page count.
using FlattenDrawFunction = std::function<OwnedBitmap(Page& page, std::uint32_t index, std::uint32_t pages, std::string& error)>;
JobOutcome RunPdfFlattenJob(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options,
                            const FlattenDrawFunction& draw);

}  // namespace qel::engine

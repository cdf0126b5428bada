// One job of the watermark command: its input read (standard input copied to a file first), its
// pages counted, the strategy that takes them chosen, and what came of it.
#pragma once

#include <string>

#include "engine/page/job_outcome.h"
#include "engine/page/watermark_jobs.h"
#include "engine/script/page_watermarker.h"
#include "engine/options/watermark_options.h"

namespace qel::engine {

// Runs the job with the prepared watermarker. text is the text the watermarker draws (the options'
// text): a template with fields is filled in there for each file, and for each page of a document.
// Out of memory fails the job, and nothing of it is left at the output.
JobOutcome RunPageJob(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                      std::string& text);

}  // namespace qel::engine

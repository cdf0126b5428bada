// The watermark command's page drawn band by band: rows are decoded into a band, the plug-in draws
// the band's part of the page's watermark, and the band's rows are encoded to the output, so the
// page is never whole in memory. The written file equals the whole-page path's byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "engine/batch_runner.h"
#include "engine/page_watermarker.h"
#include "engine/watermark_jobs.h"
#include "engine/watermark_options.h"

namespace qel::engine {

enum class BandedOutcome {
  NotSuitable,  // the page goes the whole-page way (a format, alpha, grey or CMYK colours, turned
                // pixels, a --script, standard input or output, ...)
  Written,
  Failed,       // the outcome's message says why; nothing was left at the output
};

inline constexpr std::uint32_t kPageBandRows = 256;

// Draws the job's page in bands of bandRows rows when its input and output formats allow it. text
// is the text the watermarker draws: a template with fields is filled in there from the page's
// size and metadata before the first band. On Written, the outcome's message holds the output and,
// with --verbose, the times and the band height; its note and times are the whole-page path's.
BandedOutcome WatermarkPageInBands(const WatermarkJob& job, const WatermarkOptions& options,
                                   PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                   JobOutcome& outcome);

}  // namespace qel::engine

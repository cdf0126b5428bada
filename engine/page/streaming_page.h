// The watermark command's page drawn band by band: rows are decoded into a band, the plug-in draws
// the band's part of the page's watermark, and the band's rows are encoded to the output, so the
// page is never whole in memory. The written file equals the whole-page path's byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/page/job_outcome.h"
#include "engine/script/page_watermarker.h"
#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"
#include "host/win/memory_budget.h"

namespace qel::engine {

enum class BandedOutcome {
  NotSuitable,  // the page goes the whole-page way (a format, alpha, grey or CMYK colours, turned
                // pixels, a --script, standard input or output, ...)
  Written,
  Failed,       // the outcome's message says why; nothing was left at the output
};

// Bands of about this many bytes stay in a core's cache from one stage to the next, and few of
// them are in memory at once; a band has at most kMostBandRows rows.
inline constexpr std::size_t kBandBytes = std::size_t{1} << 20;
inline constexpr std::uint32_t kMostBandRows = 256;
// The band height that lets the page's width choose: about kBandBytes of rows, from 16 to kMostBandRows.
inline constexpr std::uint32_t kAutomaticBandRows = 0;

// A band's rows are held this many times over at once at most: the bands read ahead, drawn and
// written behind, and the plug-in's copy, band bitmap, trial block and result of the one drawn.
inline constexpr std::size_t kBandCopiesHeld = 8;

// The rows of one automatic band of a page width pixels wide, fewer when the budget has room for
// no more (down to one row).
std::uint32_t AutomaticBandRows(std::uint32_t width,
                                const memory::Budget& budget = memory::Budget::Process());

// Draws the job's page in bands of bandRows rows (kAutomaticBandRows: as its width chooses) when
// its input and output formats allow it. The stages overlap unless the page has one encoder thread
// and options.overlapStages is not set. text is the text the watermarker draws: a template with
// fields is filled in there from the page's size and metadata before the first band. On Written, the outcome's message holds the output and,
// with --verbose, the times and the band height; its note and times are the whole-page path's.
BandedOutcome WatermarkPageInBands(const WatermarkJob& job, const WatermarkOptions& options,
                                   PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                   JobOutcome& outcome);

}  // namespace qel::engine

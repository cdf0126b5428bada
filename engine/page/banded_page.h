// The band strategy: rows are decoded into a band, the plug-in draws the band's part of the page's
// watermark, and the band's rows are encoded to the output, so the page is never whole in memory.
// The written file equals the whole-page strategy's byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/page/page_strategy.h"
#include "host/codecs/common/row_streams.h"
#include "host/win/memory_budget.h"

namespace qel::engine {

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

class BandedPage final : public PageStrategy {
 public:
  explicit BandedPage(std::uint32_t bandRows = kAutomaticBandRows) : bandRows_(bandRows) {}

  // A file (not standard input or output) whose input and output formats go by rows (PNG, JPEG,
  // TIFF, raw RGB), drawn by the plug-in's own call (no --script). What the row reader does not
  // take (alpha, grey or CMYK colours, turned pixels, ...) goes the whole-page way.
  bool Takes(const PageInput& input, const PagePreparation& page) override;
  // The stages overlap unless the page has one encoder thread and options.overlapStages is not
  // set. With --verbose the message holds the times and the band height; the note and times are
  // the whole-page strategy's.
  JobOutcome Run(const PageInput& input, PagePreparation& page) override;

 private:
  std::uint32_t bandRows_;
  std::unique_ptr<codecs::RowReader> reader_;  // opened by Takes
  std::string inputFormat_;
  std::string outputFormat_;
  codecs::EncodeOptions encode_;
  std::chrono::steady_clock::time_point started_;
};

enum class BandedOutcome {
  NotSuitable,  // the page goes the whole-page way
  Written,
  Failed,       // the outcome's message says why; nothing was left at the output
};

// The band strategy alone on a job, in bands of bandRows rows (kAutomaticBandRows: as its width
// chooses). text is the text the watermarker draws: a template with fields is filled in there from
// the page's size and metadata before the first band.
BandedOutcome WatermarkPageInBands(const WatermarkJob& job, const WatermarkOptions& options,
                                   PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                   JobOutcome& outcome);

}  // namespace qel::engine

// The block copy strategy: a JPEG page written as a JPEG without generation loss. The source's DCT
// blocks are kept, and only the MCUs whose pixels the watermark changed are compressed again, with
// the source's own tables. The default for JPEG in and JPEG out; the band and whole-page strategies
// take the pages it declines, and -v says why it declined.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/page/banded_page.h"
#include "engine/page/page_strategy.h"
#include "host/codecs/jpeg/jpeg_block_copy.h"
#include "host/codecs/jpeg/jpeg_source_tables.h"

namespace qel::engine {

class JpegBlockCopyPage final : public PageStrategy {
 public:
  explicit JpegBlockCopyPage(std::uint32_t bandRows = kAutomaticBandRows) : bandRows_(bandRows) {}

  // A one-page JPEG written as a JPEG, drawn by the plug-in's own call, without --quality, that the
  // block copy can write back (8-bit YCbCr or grey, upright, no conversion of its colours) and
  // whose blocks fit in the memory there is. Otherwise whyNot() says why, when the job is JPEG to
  // JPEG (or JPEG to another format).
  bool Takes(const PageInput& input, const PagePreparation& page) override;
  // Bands are bandRows rows rounded down to whole MCU rows (kAutomaticBandRows: BlockCopyBandRows).
  // A grey page that the marks give colour goes the whole-page way after all, and whyNot() says so.
  JobOutcome Run(const PageInput& input, PagePreparation& page) override;

  // Why the last input offered was not kept block by block; empty when it was, or was no JPEG.
  const std::string& whyNot() const { return whyNot_; }

 private:
  std::uint32_t bandRows_;
  std::unique_ptr<codecs::JpegBlockCopy> copy_;  // opened by Takes
  std::string whyNot_;
};

// The block copy strategy alone on a job (for tests and benchmarks): Written, Failed, or
// NotSuitable with whyNot set as the strategy sets it. text is as for WatermarkPageInBands.
BandedOutcome WatermarkJpegKeepingBlocks(const WatermarkJob& job, const WatermarkOptions& options,
                                         PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                         JobOutcome& outcome, std::string& whyNot);

// For a JPEG re-encoded from a JPEG without --quality: the source's quantisation tables, so that a
// quality-75 photo stays quality 75; null otherwise or when they cannot be read.
std::shared_ptr<const codecs::JpegSourceTables> SourceJpegTables(const std::string& inputPath,
                                                                 const std::string& inputFormat,
                                                                 const std::string& outputFormat,
                                                                 const WatermarkOptions& options);

// Rows of one band of the block copy: about rows (kAutomaticBandRows: the automatic band's for the
// width), a whole number of MCU rows, at least one.
std::uint32_t BlockCopyBandRows(std::uint32_t width, std::uint32_t mcuHeight, std::uint32_t rows = kAutomaticBandRows);

}  // namespace qel::engine

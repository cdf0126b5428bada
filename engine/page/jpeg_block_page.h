// A JPEG page written as a JPEG without generation loss: the source's DCT blocks are kept, and only
// the MCUs whose pixels the watermark changed are compressed again, with the source's own tables.
// The default for JPEG in and JPEG out; the other page paths take the pages it does not apply to.
#pragma once

#include <memory>
#include <string>

#include "engine/page/job_outcome.h"
#include "engine/page/streaming_page.h"
#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"
#include "engine/script/page_watermarker.h"
#include "host/codecs/jpeg/jpeg_source_tables.h"

namespace qel::engine {

// Draws the job's page keeping the source's blocks when its input is a JPEG that can be written
// back block by block. NotSuitable with whyNot set when the page is a JPEG written to JPEG that
// must be re-encoded (an explicit --quality, CMYK or grey converted to sRGB, turned pixels, too
// little memory for the blocks, ...), with whyNot empty when the job is not JPEG to JPEG at all.
// inputPath is the file read (the copy of standard input for "-"); an output of "-" is
// standard output. text is as for WatermarkPageInBands; bands are bandRows rows rounded down to
// whole MCU rows (kAutomaticBandRows: BlockCopyBandRows). On Written, the outcome's message holds the output and,
// with --verbose, the times and how many MCUs were compressed again.
BandedOutcome WatermarkJpegKeepingBlocks(const WatermarkJob& job, const std::string& inputPath,
                                         const WatermarkOptions& options, PageWatermarker& watermarker,
                                         std::string& text, JobOutcome& outcome, std::string& whyNot,
                                         std::uint32_t bandRows = kAutomaticBandRows);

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

// The JPEG row writer that compresses the parallel encoder's strips on worker threads as their rows
// come in: what OpenJpegRowWriter picks for pages of many megapixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/jpeg/jpeg_compressor.h"

namespace qel::codecs::detail {

// threads 0 is one a hardware thread; never more than the image has strips.
std::unique_ptr<RowWriter> OpenStripJpegRowWriter(std::uint32_t width, std::uint32_t height,
                                                  const MetadataToWrite& metadata, const JpegSettings& settings,
                                                  unsigned threads, std::FILE* file);

}  // namespace qel::codecs::detail

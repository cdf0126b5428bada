// The parallel JPEG encoder's own entry point, with the strip height open so that tests can cut a
// small image into many strips, and the rule that decides when EncodeToFile uses it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/codecs/jpeg/jpeg_compressor.h"

namespace qel::codecs::detail {

// mcuRowsPerStrip 0 picks about 512 Ki pixels per strip; threads 0 takes the machine's cores.
EncodeStatus EncodeJpegParallel(const ImageView& image, const MetadataToWrite& metadata, const JpegSettings& settings,
                                unsigned threads, std::uint32_t mcuRowsPerStrip, std::FILE* file);

// True for images of 2 megapixels and more when the thread cap (0: the machine's cores) is above 1;
// smaller images encode faster on one thread than they would in strips.
bool JpegParallelPays(const ImageView& image, unsigned threads);

}  // namespace qel::codecs::detail

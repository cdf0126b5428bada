// The parallel PNG encoder's own entry point, with the chunk size open so that tests can cut a
// small image into many chunks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {

// rowsPerChunk 0 picks about 512 KiB of filtered data per chunk; threads 0 takes the machine's cores.
EncodeStatus EncodePngParallel(const ImageView& image, const MetadataToWrite& metadata, int level,
                               unsigned threads, std::uint32_t rowsPerChunk, std::FILE* file);

}  // namespace qel::codecs::detail

// Writing a WebP file that libwebp has encoded (a still picture or an animation) with its
// metadata: EXIF, ICC and XMP chunks added through the muxer, the resolution in the EXIF block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {

// The encoded bytes written to file, muxed with the metadata when there is any.
EncodeStatus WriteWebpWithMetadata(const std::uint8_t* bytes, std::size_t size, const MetadataToWrite& metadata,
                                   std::FILE* file);

}  // namespace qel::codecs::detail

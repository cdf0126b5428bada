// What the AVIF decoder and the AVIF frame reader share: an image libavif decoded, turned into BGR
// or BGRA rows with its profile, EXIF, XMP and orientation.
#pragma once

#include <avif/avif.h>

#include <memory>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {

struct AvifDecoderDeleter {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

// A decoder over bytes that stay alive as long as it, parsed; Ok, or why not (options.variant
// names an unsupported coding).
DecodeStatus OpenAvifDecoder(const std::uint8_t* bytes, std::size_t size, const DecodeOptions& options,
                             std::unique_ptr<avifDecoder, AvifDecoderDeleter>& decoder);
// The decoder's current image as BGR(A) rows; the metadata too when options.readMetadata.
DecodeStatus ConvertAvifImage(const avifImage& decoded, const DecodeOptions& options, DecodedImage& image);

}  // namespace qel::codecs::detail

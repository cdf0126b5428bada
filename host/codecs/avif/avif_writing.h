// What the AVIF encoder and the AVIF sequence writer share: rows made into a 4:4:4 libavif image
// with the metadata, and the encoder set up for the quality asked for.
#pragma once

#include <avif/avif.h>

#include <memory>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {

struct AvifImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct AvifEncoderDeleter {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};

// The rows as an image (lossless: the identity matrix), with the ICC profile, the EXIF block (the
// resolution written into it) and XMP, and the orientation as rotation and mirror.
EncodeStatus MakeAvifImage(const ImageView& view, const MetadataToWrite& metadata, bool lossless,
                           std::unique_ptr<avifImage, AvifImageDeleter>& image);
// An encoder at the quality (or lossless) and thread count of the options.
std::unique_ptr<avifEncoder, AvifEncoderDeleter> MakeAvifEncoder(const EncodeOptions& options);
EncodeStatus AvifStatusOf(avifResult result);

}  // namespace qel::codecs::detail

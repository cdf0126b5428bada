// Formats whose encoders are not written yet, and PNG's encoder until the parallel one lands.
#include "host/codecs/encoder_support.h"

namespace qel::codecs::detail {
EncodeStatus EncodePng(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  return EncodePngWithLibpng(image, metadata, options, file);
}
EncodeStatus EncodeTiff(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*) { return EncodeStatus::InvalidArgument; }
EncodeStatus EncodeWebp(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*) { return EncodeStatus::InvalidArgument; }
EncodeStatus EncodeBmp(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*) { return EncodeStatus::InvalidArgument; }
EncodeStatus EncodeGif(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*) { return EncodeStatus::InvalidArgument; }
}  // namespace qel::codecs::detail

// Formats whose encoders are not written yet, and PNG's encoder until the parallel one lands.
#include "host/codecs/encoder_support.h"

namespace qel::codecs::detail {
EncodeStatus EncodePng(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  return EncodePngWithLibpng(image, metadata, options, file);
}
}  // namespace qel::codecs::detail

// Formats whose decoders are not written yet report that they are not known.
#include "host/codecs/decoder_support.h"

namespace qel::codecs::detail {
DecodeStatus DecodeGif(ByteSource&, const DecodeOptions&, DecodedImage&) { return DecodeStatus::UnknownFormat; }
DecodeStatus DecodeBmp(ByteSource&, const DecodeOptions&, DecodedImage&) { return DecodeStatus::UnknownFormat; }
DecodeStatus DecodeTiff(ByteSource&, const DecodeOptions&, DecodedImage&) { return DecodeStatus::UnknownFormat; }
DecodeStatus DecodeWebp(ByteSource&, const DecodeOptions&, DecodedImage&) { return DecodeStatus::UnknownFormat; }
}  // namespace qel::codecs::detail

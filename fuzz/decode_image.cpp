// Fuzz target: any bytes given to the image decoders either decode or fail with a status (embedded
// ICC profiles included: they go through Little CMS), and a decoded image, with whatever metadata
// came with it, can take a colour into its profile, be turned upright and be encoded again in its
// own format.
#include <cstdint>
#include <cstdio>

#include "host/codecs/image_codecs.h"
#include "host/codecs/image_encoders.h"
#include "host/colour/colour_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::codecs::DecodeOptions options;
  options.readMetadata = true;
  options.maxPixels = std::uint64_t{1} << 24;  // keeps each run quick
  qel::codecs::DecodedImage image;
  if (qel::codecs::DecodeMemory(data, size, options, image) != qel::codecs::DecodeStatus::Ok) return 0;
  qel::colour::SrgbColourIn(image.metadata.icc, 0x808080);
  if (qel::codecs::ApplyOrientation(image) != qel::codecs::DecodeStatus::Ok) return 0;
  if (std::FILE* sink = std::fopen("/dev/null", "wb")) {
    qel::codecs::EncodeOptions encode;
    encode.format = image.format;
    encode.threads = 1;
    encode.pngCompressionLevel = 1;
    encode.quality = 50;
    qel::codecs::EncodeToFile(qel::codecs::ViewOf(image), &image.metadata, encode, sink);
    std::fclose(sink);
  }
  return 0;
}

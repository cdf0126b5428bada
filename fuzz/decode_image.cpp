// Fuzz target: any bytes given to the image decoders either decode or fail with a status (embedded
// ICC profiles included: they go through Little CMS; a variant that is refused is named), and a
// decoded image, with whatever metadata came with it, can take a colour and its rows into its
// profile, be turned upright and be encoded again in its own format.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/codecs/common/image_codecs.h"
#include "host/codecs/common/image_encoders.h"
#include "host/colour/colour_profile.h"
#include "host/colour/rgb_row_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::codecs::DecodeOptions options;
  options.readMetadata = true;
  options.maxPixels = std::uint64_t{1} << 24;  // keeps each run quick
  std::string variant;
  options.variant = &variant;
  qel::codecs::DecodedImage image;
  const qel::codecs::DecodeStatus status = qel::codecs::DecodeMemory(data, size, options, image);
  if (status == qel::codecs::DecodeStatus::Unsupported && variant.empty()) __builtin_trap();  // named, always
  if (status != qel::codecs::DecodeStatus::Ok) return 0;
  qel::colour::SrgbColourIn(image.metadata.icc, 0x808080);
  // The first row from sRGB into the image's profile, as a watermark image is taken into a page's.
  const bool alpha = image.layout == qel::codecs::PixelLayout::Bgra32;
  if (const auto converter = qel::colour::RgbRowConverter::Between({}, image.metadata.icc, alpha))
    converter.Convert(image.pixels.data(), image.pixels.data(), image.width);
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

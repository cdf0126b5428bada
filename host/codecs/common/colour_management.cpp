// Decoded pixels and their embedded profile brought into agreement after any decoder ran: grey rows
// (stored grey, expanded to B = G = R) go through the grey profile into sRGB; CMYK that a decoder
// could only convert by the plain ink formula loses the CMYK profile that no longer describes it.
#include <vector>

#include "host/codecs/common/decoder_support.h"
#include "host/colour/colour_profile.h"

namespace qel::codecs::detail {

DecodeStatus ManageColour(DecodedImage& image, bool metadataAsked) {
  ImageMetadata& metadata = image.metadata;
  if (metadata.icc.empty() || metadata.convertedToSrgb) return DecodeStatus::Ok;
  const bool rgb = metadata.storedColour == StoredColour::Rgb || metadata.storedColour == StoredColour::Palette;
  if (rgb && !metadataAsked) return DecodeStatus::Ok;  // dropped with the rest of the metadata
  const colour::Profile profile = colour::Profile::Open(metadata.icc);
  if (!profile) return DecodeStatus::BadProfile;
  switch (metadata.storedColour) {
    case StoredColour::Rgb:
    case StoredColour::Palette:
      return colour::ConvertsToSrgb(profile) ? DecodeStatus::Ok : DecodeStatus::BadProfile;
    case StoredColour::Cmyk:
      if (profile.space() != colour::ProfileSpace::Cmyk) return DecodeStatus::BadProfile;
      metadata.icc.clear();
      return DecodeStatus::Ok;
    case StoredColour::Grey:
    case StoredColour::Bilevel: break;
  }
  const colour::RowConverter converter = colour::RowConverter::ToSrgb(profile, colour::SourcePixels::Grey8);
  if (!converter) return DecodeStatus::BadProfile;
  const std::size_t pixelBytes = BytesPerPixel(image.layout);
  std::vector<std::uint8_t> grey(image.width);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x) grey[x] = row[x * pixelBytes];
    converter.Convert(grey.data(), row, image.width, pixelBytes);
  }
  metadata.icc = colour::SrgbProfileBytes();
  metadata.convertedToSrgb = true;
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail

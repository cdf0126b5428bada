// Page colours for the watermark command, on top of the colour-profile calls of host/colour.
#include "engine/images/page_colour.h"

#include <cstring>

#include "host/colour/colour_profile.h"

namespace qel::engine {

std::uint32_t TextColourForPage(const codecs::ImageMetadata& metadata, std::uint32_t srgb) {
  // The mask keeps the low 24 bits, so 0xFF102030 comes back as 0x102030 on this path.
  if (metadata.icc.empty() || metadata.convertedToSrgb) return srgb & 0xFFFFFFu;
  return colour::SrgbColourIn(metadata.icc, srgb);
}

bool GreyOutputPossible(const codecs::ImageMetadata& metadata, const std::string& format, bool alpha) {
  const bool grey = metadata.storedColour == codecs::StoredColour::Grey ||
                    metadata.storedColour == codecs::StoredColour::Bilevel;
  // The names are matched exactly and in lower case, so "JPEG" or "tif" answers no.
  return grey && !alpha && (format == "png" || format == "jpeg" || format == "tiff");
}

bool GreyRowsOf(const unsigned char* rows, std::uint32_t width, std::uint32_t height, std::size_t stride,
                std::vector<std::uint8_t>& grey) {
  // Cleared before the scan, so a false return leaves no greys of an earlier page behind.
  grey.clear();
  // Checked first, so that a colour page costs no buffer.
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* pixel = rows + y * stride;
    // The pointer steps by pixels within a row and is set anew from stride for the next, so
    // padding after the last pixel is not compared.
    for (std::uint32_t x = 0; x < width; ++x, pixel += 3)
      if (pixel[0] != pixel[1] || pixel[1] != pixel[2]) return false;
  }
  // Widened before multiplying: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits.
  grey.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* pixel = rows + y * stride;
    std::uint8_t* out = grey.data() + std::size_t{y} * width;
    // The scan has proved the three channels equal, so taking the middle one loses nothing.
    for (std::uint32_t x = 0; x < width; ++x, pixel += 3) out[x] = pixel[1];
  }
  return true;
}

codecs::ImageMetadata GreyMetadata(const codecs::ImageMetadata& metadata) {
  // Only a profile that is present is swapped, because an RGB profile does not fit one-channel
  // rows; a page without one stays without.
  codecs::ImageMetadata grey = metadata;
  // Pixels that had a profile were converted into sRGB on reading; their greys are sRGB's.
  if (!grey.icc.empty()) grey.icc = colour::SrgbGreyProfileBytes();
  return grey;
}

// Parts come in a fixed order: depth, CMYK, grey through a profile, grey written as colour. A
// 16-bit grey PNG with alpha and no conversion gives "16-bit samples written as 8-bit", then "grey
// written as RGB colour (with its transparency)".
std::vector<std::string> ConversionChanges(const codecs::ImageMetadata& metadata, const std::string& format,
                                           bool alpha, bool writtenGrey) {
  std::vector<std::string> changes;
  auto add = [&changes](const std::string& change) { changes.push_back(change); };
  if (metadata.storedBits > 8)
    add(std::to_string(metadata.storedBits) + "-bit samples written as 8-bit");
  const bool grey = metadata.storedColour == codecs::StoredColour::Grey ||
                    metadata.storedColour == codecs::StoredColour::Bilevel;
  if (metadata.storedColour == codecs::StoredColour::Cmyk)
    add(metadata.convertedToSrgb ? "CMYK converted to sRGB through its ICC profile"
                                 : "CMYK converted to RGB (the file has no ICC profile)");
  if (grey && metadata.convertedToSrgb) add("grey converted to sRGB's grey through its ICC profile");
  if (grey && !writtenGrey) {
    const bool formatHasGrey = format == "png" || format == "jpeg" || format == "tiff";
    // The format is blamed first, so a grey page with alpha written to webp names webp, not the
    // transparency.
    add(!formatHasGrey ? "grey written as RGB colour (" + format + " is written in colour)"
        : alpha        ? "grey written as RGB colour (with its transparency)"
                       : "grey written as RGB colour (the watermark adds colour)");
  }
  return changes;
}

std::string JoinedChanges(const std::vector<std::string>& changes) {
  std::string joined;
  // joined is empty only before the first part, so the separator falls between parts and not at
  // either end.
  for (const std::string& change : changes) joined += (joined.empty() ? "" : "; ") + change;
  return joined;
}

std::string ConversionNote(const codecs::ImageMetadata& metadata, const std::string& format, bool alpha,
                           bool writtenGrey) {
  return JoinedChanges(ConversionChanges(metadata, format, alpha, writtenGrey));
}

}  // namespace qel::engine

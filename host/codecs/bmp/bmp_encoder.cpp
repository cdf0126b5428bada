// BMP encoding, written by hand: 24-bit BI_RGB rows with a 40-byte header for BGR images, 32-bit
// BI_BITFIELDS with a V4 header naming the alpha mask for BGRA; bottom-up rows padded to 4 bytes,
// resolution in pixels per metre.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {
namespace {

// Writes the low 16 bits of value, least significant byte first, so the result does not depend on
// the host's byte order; higher bits are dropped.
void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t kFileHeader = 14, kInfoHeader = 40, kV4Header = 108;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'

}  // namespace

EncodeStatus EncodeBmp(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions&,
                       std::FILE* file) {
  const bool alpha = image.layout == PixelLayout::Bgra32;
  const std::uint32_t headerSize = alpha ? kV4Header : kInfoHeader;
  // Rounds a row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
  // = 3 words, so 12 bytes for 9 bytes of pixels.
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(image.width) * (alpha ? 32 : 24) + 31) / 32 * 4;
  const std::uint64_t fileSize = kFileHeader + headerSize + rowBytes * image.height;
  // BMP stores width and height as signed 32-bit numbers and the file size as an unsigned one.
  // Once both sides pass, 4 * (2^31 - 1)^2 plus the headers still fits in 64 bits, so the last
  // comparison sees an unwrapped fileSize.
  if (image.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      fileSize > std::numeric_limits<std::uint32_t>::max())
    return EncodeStatus::TooLarge;

  // Zero-filled, so fields not set below (reserved words, an unknown resolution) are written as 0.
  std::vector<std::uint8_t> header(kFileHeader + headerSize, 0);
  std::uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<std::uint32_t>(fileSize));
  // Offset of the first pixel row: 14 + 40 = 54 for BGR, 14 + 108 = 122 for BGRA.
  Put32(h + 10, kFileHeader + headerSize);
  std::uint8_t* info = h + kFileHeader;
  Put32(info, headerSize);
  Put32(info + 4, image.width);
  Put32(info + 8, image.height);  // positive: bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, alpha ? 32 : 24);
  Put32(info + 16, alpha ? kBitfields : 0);
  Put32(info + 20, static_cast<std::uint32_t>(rowBytes * image.height));
  // Resolution is written only when both axes are known.
  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    Put32(info + 24, static_cast<std::uint32_t>(std::lround(DotsPerMetreFromDpi(metadata.dpiX))));
    Put32(info + 28, static_cast<std::uint32_t>(std::lround(DotsPerMetreFromDpi(metadata.dpiY))));
  }
  if (alpha) {
    // Red, green, blue and alpha masks over a little-endian 32-bit pixel: blue is the lowest byte,
    // which matches B, G, R, A in memory, so rows need no conversion.
    Put32(info + 40, 0x00FF0000);
    Put32(info + 44, 0x0000FF00);
    Put32(info + 48, 0x000000FF);
    Put32(info + 52, 0xFF000000);
    Put32(info + 56, kSrgbColourSpace);
  }
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return EncodeStatus::WriteFailed;

  // One buffer serves all rows. The copy below covers only pixelBytes, so the padding at its end
  // stays zero.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
  const std::size_t pixelBytes = static_cast<std::size_t>(image.width) * (alpha ? 4 : 3);
  // The test y-- > 0 lets an unsigned counter run from height - 1 down to 0 without wrapping
  // inside the loop.
  for (std::uint32_t y = image.height; y-- > 0;) {
    std::memcpy(row.data(), image.pixels + static_cast<std::size_t>(y) * image.stride, pixelBytes);
    if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return EncodeStatus::WriteFailed;
  }
  return EncodeStatus::Ok;
}

}  // namespace qel::codecs::detail

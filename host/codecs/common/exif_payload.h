// The EXIF payload of the ISO media formats (AVIF, HEIC) and of JPEG XL's Exif box: four bytes
// giving the offset of the TIFF header, then the block. The decoders keep the block from its TIFF
// header on, as every other format does.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel::codecs::detail {

// The TIFF block of an EXIF payload that starts with the TIFF header, with "Exif\0\0", or with a
// big-endian offset to the header; empty when no header is where the payload says.
inline std::vector<std::uint8_t> ExifBlockOfPayload(const std::uint8_t* bytes, std::size_t size) {
  auto tiffAt = [&](std::size_t at) {
    return size >= at + 8 && (std::memcmp(bytes + at, "II*\0", 4) == 0 || std::memcmp(bytes + at, "MM\0*", 4) == 0);
  };
  std::size_t start = 0;
  if (tiffAt(0)) start = 0;
  else if (size >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0 && tiffAt(6)) start = 6;
  else if (size >= 4) {
    const std::uint64_t offset = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                                 (std::uint64_t{bytes[2]} << 8) | bytes[3];
    if (offset > size || !tiffAt(4 + static_cast<std::size_t>(offset))) return {};
    start = 4 + static_cast<std::size_t>(offset);
  } else {
    return {};
  }
  return std::vector<std::uint8_t>(bytes + start, bytes + size);
}

// The payload a JPEG XL Exif box holds: a zero offset, then the block.
inline std::vector<std::uint8_t> OffsetExifPayload(const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> payload{0, 0, 0, 0};
  payload.insert(payload.end(), block.begin(), block.end());
  return payload;
}

}  // namespace qel::codecs::detail

// Finding and rewriting the orientation tag (0x0112) in the first image directory of an EXIF
// block. Every offset is checked against the block's size.
#include <cstring>

#include "host/codecs/image_codecs.h"

namespace qel::codecs {
namespace {

// Looks up the orientation value in an EXIF block, to read it or overwrite it in place.
// ReadExifOrientation and WriteExifOrientation both go through FindOrientation, so they agree on
// which blocks are acceptable, with or without the "Exif" prefix. The block never changes size.
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// Where the orientation value sits in the block, with its byte order; offset 0 when absent.
struct OrientationSlot {
  // Counted from the start of the block, prefix included. Zero can mean absent because a value
  // found lies behind at least a directory count and part of an entry.
  std::size_t offset = 0;
  bool bigEndian = false;
};

std::size_t TiffStart(const std::vector<std::uint8_t>& exif) {
  return exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
}

OrientationSlot FindOrientation(const std::vector<std::uint8_t>& exif) {
  const std::size_t base = TiffStart(exif);
  if (exif.size() < base + 8) return {};
  const std::uint8_t* tiff = exif.data() + base;
  const std::size_t size = exif.size() - base;
  bool bigEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') bigEndian = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') bigEndian = true;
  else return {};
  // Neither reader checks bounds; the size tests before each use do.
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return bigEndian ? (tiff[at] << 8) | tiff[at + 1] : tiff[at] | (tiff[at + 1] << 8);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return bigEndian ? (std::uint32_t{tiff[at]} << 24) | (tiff[at + 1] << 16) | (tiff[at + 2] << 8) | tiff[at + 3]
                     : tiff[at] | (tiff[at + 1] << 8) | (tiff[at + 2] << 16) | (std::uint32_t{tiff[at + 3]} << 24);
  };
  if (u16(2) != 42) return {};
  const std::size_t directory = u32(4);
  if (directory > size || size - directory < 2) return {};
  const std::size_t entries = u16(directory);
  // Proves that all entries fit before the loop reads them: 30 bytes after the count hold two
  // entries, so a count of 3 is refused.
  if ((size - directory - 2) / 12 < entries) return {};
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + i * 12;
    if (u16(entry) != kOrientationTag) continue;
    // A tag of another type or count ends the search as if absent.
    if (u16(entry + 2) != kShortType || u32(entry + 4) != 1) return {};
    return {base + entry + 8, bigEndian};
  }
  return {};
}

}  // namespace

int ReadExifOrientation(const std::vector<std::uint8_t>& exif) {
  const OrientationSlot slot = FindOrientation(exif);
  if (slot.offset == 0) return 1;
  const std::uint8_t* value = exif.data() + slot.offset;
  const int orientation = slot.bigEndian ? (value[0] << 8) | value[1] : value[0] | (value[1] << 8);
  // Values outside 1 to 8 read as 1, the same as a missing tag.
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool WriteExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
  const OrientationSlot slot = FindOrientation(exif);
  if (slot.offset == 0) return false;
  std::uint8_t* value = exif.data() + slot.offset;
  // The high byte is zeroed and the low one set, so orientation must fit in one byte. For 6 the
  // bytes become 00 06 in big-endian order and 06 00 in little-endian.
  value[slot.bigEndian ? 0 : 1] = 0;
  value[slot.bigEndian ? 1 : 0] = static_cast<std::uint8_t>(orientation);
  return true;
}

}  // namespace qel::codecs

// The TIFF-structured bytes of an EXIF block: numbers of either byte order, and how many bytes
// a value of each field type takes. Shared by the readers and writers of EXIF directories.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::codecs::detail {

// The number of 1 to 4 bytes at at, in the block's byte order.
inline std::uint32_t GetExifNumber(const std::uint8_t* at, int bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t{at[bigEndian ? bytes - 1 - i : i]} << (8 * i);
  return value;
}
inline void PutExifNumber(std::uint8_t* at, std::uint32_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) at[bigEndian ? bytes - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes per value of each TIFF field type; 0 for types we do not know.
inline std::size_t ExifTypeSize(std::uint32_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;    // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                    // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: return 8;          // RATIONAL SRATIONAL DOUBLE
    default: return 0;
  }
}

}  // namespace qel::codecs::detail

// EXIF directories as lists of entries with their values, and an EXIF block built from two such
// lists (the first directory and the EXIF sub-directory): used to keep a few tags of a block and to
// put a TIFF file's own descriptive tags into the block read from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::codecs::detail {

struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;   // the TIFF field type (2: ASCII, 3: SHORT, 5: RATIONAL, ...)
  std::uint32_t count = 0;  // values of that type
  std::vector<std::uint8_t> value;  // count values in the block's byte order
};

struct ExifEntries {
  bool bigEndian = false;
  std::vector<ExifEntry> image;  // the first directory's, without the EXIF and GPS pointers
  std::vector<ExifEntry> exif;   // the EXIF sub-directory's, without the interoperability pointer
};

// Reads both directories of a block (with or without "Exif\0\0"); false when it is not an EXIF
// block. Entries whose values lie outside the block, or of unknown types, are left out.
bool ReadExifEntries(const std::vector<std::uint8_t>& block, ExifEntries& entries);

// The block of those entries: a TIFF header, the first directory (with an EXIF pointer when there
// are EXIF entries), then the EXIF directory, each entry's value after its directory; entries in
// ascending tag order. Empty when both lists are.
std::vector<std::uint8_t> BuildExifBlock(const ExifEntries& entries);

// An ASCII entry holding text (with its terminating NUL).
ExifEntry AsciiEntry(std::uint16_t tag, const std::string& text);

}  // namespace qel::codecs::detail

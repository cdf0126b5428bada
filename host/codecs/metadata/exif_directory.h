// Moving an EXIF sub-directory between a TIFF file and an EXIF block: the directory's entries are
// copied with their out-of-line values and the value offsets rewritten for the new place. Used to
// read a TIFF file's EXIF into an EXIF block and to write an EXIF block's into a TIFF file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qel::codecs::detail {

// Reads count bytes at offset into out; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t count, std::uint8_t* out)>;

// Copies the directory at offset (in the byte order given) as if placed at newOffset: out gets the
// entry count, the entries, a zero next-directory link and then the values. Entries that point at
// further directories (interoperability) are left out. False when the directory is malformed.
bool CopyExifDirectory(const ReadAt& read, std::uint64_t offset, bool bigEndian, std::uint32_t newOffset,
                       std::vector<std::uint8_t>& out);

// An EXIF block (TIFF header, first directory holding Orientation and the EXIF pointer, then the
// EXIF directory) made from the EXIF directory of a TIFF file.
bool ExifBlockFromTiff(const ReadAt& read, std::uint64_t exifOffset, bool bigEndian, int orientation,
                       std::vector<std::uint8_t>& block);

// Where an EXIF block's EXIF directory is (offset within the block, from its TIFF header) and
// the block's byte order; false when it has none.
bool FindExifDirectory(const std::vector<std::uint8_t>& block, std::uint64_t& offset, bool& bigEndian,
                       std::size_t& tiffStart);

}  // namespace qel::codecs::detail

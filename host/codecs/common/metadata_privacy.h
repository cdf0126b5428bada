// Metadata privacy: which EXIF tags can be kept when the rest of the metadata is stripped, and the
// EXIF block that holds only those. The encoders apply it through EncodeOptions (stripMetadata,
// keepExifTags), so that every format and every way of writing drops the same things.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::codecs {

// The canonical name of a tag --keep may name ("copyright" -> "Copyright"), or empty when it is
// not one of them.
std::string KeepableExifTag(const std::string& name);
// Their names, separated by ", ", for messages.
std::string KeepableExifTagNames();

// An EXIF block (from its TIFF header on, or after "Exif\0\0") with only the named tags of its
// first directory and of its EXIF sub-directory, their values as they were; empty when none of
// them is there or the block cannot be read. Everything else (GPS, maker notes, thumbnails, serial
// numbers not named) is left out.
std::vector<std::uint8_t> ExifBlockKeeping(const std::vector<std::uint8_t>& exif, const std::vector<std::string>& names);

}  // namespace qel::codecs

// The descriptive tags a TIFF file and an EXIF block's first directory share (ImageDescription,
// Make, Model, Software, DateTime, Artist, HostComputer, Copyright): written into a TIFF page from
// the EXIF block, and read from a TIFF page into its EXIF block, so that they survive either way.
#pragma once

#include <cstdint>
#include <vector>

#include <tiffio.h>

namespace qel::codecs::detail {

// Sets the TIFF tags of the current directory from the EXIF block's ASCII entries.
void SetTiffDescriptiveTags(TIFF* tiff, const std::vector<std::uint8_t>& exif);

// Puts the current directory's descriptive tags into exif (made when there is none, in the file's
// byte order, with the page's orientation), replacing entries of the same tags.
void AddTiffDescriptiveTags(TIFF* tiff, std::vector<std::uint8_t>& exif);

}  // namespace qel::codecs::detail

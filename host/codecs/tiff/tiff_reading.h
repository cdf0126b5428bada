// What the whole-image TIFF decoder and the row reader share: which files are plain 8-bit RGB(A)
// read as stored, and the metadata of the first page.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {

// 8-bit contiguous RGB, or RGBA with one extra sample (alpha when it is unassociated).
bool IsPlainRgb(TIFF* tiff, std::uint16_t& samples, bool& alpha);
// Resolution, ICC, XMP and the EXIF directory as an EXIF block that records orientation.
void ReadTiffMetadata(TIFF* tiff, ByteSource& source, int orientation, ImageMetadata& metadata);

}  // namespace qel::codecs::detail

// The exposure and position fields of an EXIF block, read through libexif and written as a
// photographer reads them: f/2.8, 1/250 s, 35 mm, ISO 400, 48°51'29.5"N, 35 m.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::codecs::detail {

// Whether the name is one of FNumber, ExposureTime, FocalLength, ISO, GPSLatitude, GPSLongitude,
// GPSAltitude.
bool IsExifPhotoField(const std::string& name);
// Those names, separated by ", ".
std::string ExifPhotoFieldNames();
// The field's value as text; false when the block lacks it, holds it in another type, or is
// malformed. exif is the block from its TIFF header on (or with an "Exif\0\0" prefix).
bool ReadExifPhotoField(const std::vector<std::uint8_t>& exif, const std::string& name, std::string& value);

}  // namespace qel::codecs::detail

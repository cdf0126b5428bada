// IPTC-IIM records as the formats carry them: inside Photoshop's image resources (JPEG's APP13
// segment, resource 0x0404) and as ImageMagick's hexadecimal "Raw profile type iptc" text in PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::codecs::detail {

// The signature that opens a Photoshop APP13 segment, its zero included (14 bytes).
inline constexpr char kPhotoshopSignature[] = "Photoshop 3.0";

// The IPTC records of a Photoshop resource block (the bytes after the signature); false when the
// block holds none or is malformed.
bool IptcFromPhotoshop(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& iptc);
// An APP13 payload (signature included) holding the records as resource 0x0404.
std::vector<std::uint8_t> PhotoshopFromIptc(const std::vector<std::uint8_t>& iptc);
// ImageMagick's text form: a newline, the name, the decimal length, then the bytes in hexadecimal.
std::string RawProfileText(const char* name, const std::vector<std::uint8_t>& bytes);

}  // namespace qel::codecs::detail

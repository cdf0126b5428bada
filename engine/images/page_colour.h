// The colours of the watermark command's pages: the text colour expressed in the page's own
// profile, a drawn page written grey when the input was grey and the watermark added no colour, and
// the one line that tells what decoding and writing changed (16 bits to 8, CMYK or grey to RGB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// The sRGB colour 0xRRGGBB as the page's pixels hold it: converted into an RGB input's profile,
// unchanged for pages without one or already in sRGB.
std::uint32_t TextColourForPage(const codecs::ImageMetadata& metadata, std::uint32_t srgb);

// Whether a page read from a grey or bilevel file may be written grey to this format (PNG, JPEG and
// TIFF store grey; alpha keeps the colour path).
bool GreyOutputPossible(const codecs::ImageMetadata& metadata, const std::string& format, bool alpha);

// The grey rows (width bytes each, packed) of 24-bit rows whose every pixel has B = G = R; false
// (and grey left empty) at the first pixel that has colour.
bool GreyRowsOf(const unsigned char* rows, std::uint32_t width, std::uint32_t height, std::size_t stride,
                std::vector<std::uint8_t>& grey);

// The metadata for grey pixels written from sRGB greys: an sRGB profile becomes sRGB's grey one.
codecs::ImageMetadata GreyMetadata(const codecs::ImageMetadata& metadata);

// What was lost or changed between the file read and the file written, one change a part; empty
// when nothing was.
std::vector<std::string> ConversionChanges(const codecs::ImageMetadata& metadata, const std::string& format,
                                           bool alpha, bool writtenGrey);
// The changes in one line.
std::string JoinedChanges(const std::vector<std::string>& changes);
std::string ConversionNote(const codecs::ImageMetadata& metadata, const std::string& format, bool alpha,
                           bool writtenGrey);

}  // namespace qel::engine

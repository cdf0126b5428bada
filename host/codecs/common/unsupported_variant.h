// Valid files in variants of their format that the decoders do not read (12-bit JPEG, TIFF with
// floating-point samples, ...): told apart from damaged files, and named for the message.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <tiffio.h>

#include <string>

#include "host/codecs/common/image_codecs.h"

namespace qel::codecs::detail {

// Names the variant where the caller asked (DecodeOptions::variant) and returns Unsupported.
DecodeStatus RefuseVariant(const DecodeOptions& options, const std::string& variant);

// After libjpeg stopped with an error: the variant its error code names (a sample precision or a
// coding process the library was not built for), or empty when the error is damage.
std::string JpegVariantOf(const jpeg_error_mgr& error);

// For a TIFF directory: the variant no path of the decoder reads (floating-point, signed or
// complex samples; an unknown compression; sample depths, inks or colour spaces that libtiff's
// RGBA reader refuses), or empty when the page is decoded (or is damaged, which decoding finds).
std::string UnsupportedTiffVariant(TIFF* tiff);

}  // namespace qel::codecs::detail

// 16-bit grey PNG pixels with a grey profile, converted into 8-bit sRGB at their full depth and
// only then reduced: a linear profile's dark tones would otherwise lose their steps to 8 bits first.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "host/colour/colour_profile.h"

namespace qel::codecs::detail {

// After the header is read: for a non-interlaced 16-bit grey file (with or without alpha) whose
// iCCP profile is a grey one Little CMS takes, the converter, and libpng told to hand over the
// samples in the machine's byte order (a tRNS grey becoming an alpha channel). False, and nothing
// changed, for every other file.
bool PrepareGrey16(png_structp png, png_infop info, colour::RowConverter& converter);

// One row of width pixels as libpng gives it then (grey, or grey and alpha, 16 bits each) into
// BGR, or BGRA with the alpha reduced to 8 bits.
void ConvertGrey16Row(const colour::RowConverter& converter, const std::uint8_t* in, std::uint8_t* out,
                      std::uint32_t width, bool alpha, std::vector<std::uint8_t>& scratch);

}  // namespace qel::codecs::detail

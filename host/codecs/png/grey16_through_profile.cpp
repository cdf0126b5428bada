// Wide grey rows through their profile: libpng keeps the 16 bits, the grey table of Little CMS
// (built at 16 bits) reduces them.
#include "host/codecs/png/grey16_through_profile.h"

#include <cstring>

namespace qel::codecs::detail {

bool PrepareGrey16(png_structp png, png_infop info, colour::RowConverter& converter) {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  if (bitDepth != 16 || (colourType & PNG_COLOR_MASK_COLOR) != 0 || interlace != PNG_INTERLACE_NONE) return false;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep bytes = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP(png, info, &name, &compression, &bytes, &length) || bytes == nullptr) return false;
  const colour::Profile profile = colour::Profile::Open(std::vector<std::uint8_t>(bytes, bytes + length));
  if (!profile || profile.space() != colour::ProfileSpace::Grey) return false;
  converter = colour::RowConverter::ToSrgb(profile, colour::SourcePixels::Grey16);
  if (!converter) return false;
  png_set_expand(png);  // tRNS to an alpha channel
  const std::uint16_t probe = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  if (first == 1) png_set_swap(png);  // little-endian machine: PNG's samples are big-endian
  return true;
}

void ConvertGrey16Row(const colour::RowConverter& converter, const std::uint8_t* in, std::uint8_t* out,
                      std::uint32_t width, bool alpha, std::vector<std::uint8_t>& scratch) {
  if (!alpha) {
    converter.Convert(in, out, width, 3);
    return;
  }
  // Grey and alpha interleaved: the greys apart for the converter, the alpha reduced beside them.
  scratch.resize(std::size_t{width} * 2);
  for (std::uint32_t x = 0; x < width; ++x) std::memcpy(&scratch[std::size_t{x} * 2], in + std::size_t{x} * 4, 2);
  converter.Convert(scratch.data(), out, width, 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint16_t value;
    std::memcpy(&value, in + std::size_t{x} * 4 + 2, 2);
    out[std::size_t{x} * 4 + 3] = static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
  }
}

}  // namespace qel::codecs::detail

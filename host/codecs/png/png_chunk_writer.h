// Writing PNG chunks by hand: length, type, data and CRC, and the header and metadata chunks that
// the parallel PNG encoder puts around its IDAT stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {

void PutBigEndian32(std::uint8_t* at, std::uint32_t value);
// A whole chunk (length, type, data, CRC) as bytes.
std::vector<std::uint8_t> MakePngChunk(const char type[4], const std::uint8_t* data, std::size_t size);
bool WritePngChunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t size);
// The signature, IHDR (8-bit RGB or RGBA, no interlace) and the metadata chunks that go before IDAT.
bool WritePngHead(std::FILE* file, const ImageView& image, const MetadataToWrite& metadata);

}  // namespace qel::codecs::detail

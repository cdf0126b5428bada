// Moving a decoded image's rows into a bitmap without holding both whole: the rows are copied a few
// megabytes at a time and each piece of the decoded image is given back to the system once copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// Gives the memory pages wholly inside [start, start + bytes) back to the system; the caller has
// read them for the last time (they read as zeros after that).
void GiveBackPages(const std::uint8_t* start, std::size_t bytes);

// Copies rowBytes of each decoded row to rows, stride bytes apart, giving the decoded rows back as
// it goes: the decoded image's pixels are not to be read afterwards.
void MoveDecodedRows(codecs::DecodedImage& decoded, unsigned char* rows, std::size_t stride, std::size_t rowBytes);

// How many rows of this stride make one piece of the move.
std::uint32_t RowsPerPiece(std::size_t stride, std::uint32_t height);

}  // namespace qel::engine

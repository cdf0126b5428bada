// MoveDecodedRows: pieces of about 8 MiB, each released with madvise once copied.
#include "engine/images/decoded_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qel::engine {

// Copies a decoded image into other rows piece by piece, dropping the source's memory behind it so
// that the two are never both held in full. MoveDecodedRows sizes its pieces with RowsPerPiece and
// calls GiveBackPages after each copy. The start is rounded up and the end down to page bounds, so
// bytes next to the range survive: with 4096-byte pages, 1000 to 9000 gives back 4096 to 8192.
void GiveBackPages(const std::uint8_t* start, std::size_t bytes) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + pageSize - 1) / pageSize * pageSize;
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / pageSize * pageSize;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::uint32_t RowsPerPiece(std::size_t stride, std::uint32_t height) {
  constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
  if (stride == 0 || height == 0) return 1;
  // A stride of 12000 gives 8388608 / 12000 = 699 rows. A row longer than 8 MiB still gives 1,
  // without which the copying loop would not advance.
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(kPieceBytes / stride, 1, height));
}

void MoveDecodedRows(codecs::DecodedImage& decoded, unsigned char* rows, std::size_t stride, std::size_t rowBytes) {
  const std::uint32_t perPiece = RowsPerPiece(decoded.stride, decoded.height);
  for (std::uint32_t top = 0; top < decoded.height; top += perPiece) {
    const std::uint32_t count = std::min(perPiece, decoded.height - top);
    const std::uint8_t* from = decoded.pixels.data() + std::size_t{top} * decoded.stride;
    unsigned char* to = rows + std::size_t{top} * stride;
    // Equal strides let one memcpy take the whole piece, row padding included.
    if (decoded.stride == stride) {
      std::memcpy(to, from, stride * count);
    } else {
      for (std::uint32_t y = 0; y < count; ++y)
        std::memcpy(to + std::size_t{y} * stride, from + std::size_t{y} * decoded.stride, rowBytes);
    }
    GiveBackPages(from, decoded.stride * count);
  }
}

}  // namespace qel::engine

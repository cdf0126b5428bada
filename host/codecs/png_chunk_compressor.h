// One chunk of the parallel PNG encoder: rows filtered and deflated as a raw deflate stream primed
// with the 32 KiB of filtered data before them, ended with a sync flush (the last with a finish),
// packed as one IDAT chunk. Shared by the whole-image encoder and the row-by-row writer, so that
// both write the same bytes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/codecs/image_encoders.h"
#include "host/codecs/png_row_filter.h"

namespace qel::codecs::detail {

inline constexpr std::size_t kPngChunkBytes = 512 * 1024;  // filtered bytes per chunk, about
inline constexpr std::size_t kPngWindow = 32 * 1024;

// The rows of a chunk for an image of this row size: about kPngChunkBytes of filtered data.
std::uint32_t PngRowsPerChunk(std::size_t rowBytes);
// The rows before a chunk that its dictionary is filtered from (their own prior row aside).
std::uint32_t PngDictionaryRows(std::size_t rowBytes);

struct ChunkResult {
  std::vector<std::uint8_t> idat;  // the whole IDAT chunk, CRC included
  uLong adler = 1;
  std::size_t rawLength = 0;
  bool failed = false;
  bool outOfMemory = false;  // with failed: zlib could not have the memory it needs
};

// One worker's deflate stream and row buffers, reused from chunk to chunk. Rows are read from the
// view, row y at pixels + y x stride.
class ChunkCompressor {
 public:
  ChunkCompressor(const ImageView& image, int level);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  void Compress(std::uint32_t firstRow, std::uint32_t rowCount, bool last, ChunkResult& result);

 private:
  void FilterRows(std::uint32_t first, std::uint32_t count);
  // A row in PNG's byte order: RGB(A) from BGR(A); grey as it is.
  void ToRgb(std::uint32_t y, std::uint8_t* out) const;

  const ImageView& image_;
  std::size_t bytesPerPixel_;
  std::size_t rowBytes_;
  PngRowFilter filter_;
  std::vector<std::uint8_t> current_, prior_, filtered_;
  z_stream stream_;
  int initStatus_ = Z_OK;  // deflateInit2's result
  bool ready_ = false;
};

// The zlib stream header for a 32 KiB window at the given level, without a preset dictionary.
void ZlibHeader(int level, std::uint8_t header[2]);

}  // namespace qel::codecs::detail

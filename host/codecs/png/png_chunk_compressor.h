// One chunk of the parallel PNG encoders: rows filtered and deflated by libdeflate as a raw deflate
// stream of their own (no history from the rows before), made joinable to the next chunk's stream
// unless it is the last, and packed as one IDAT chunk. Shared by the whole-image encoder and the
// row-by-row writer, so that both write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "host/codecs/common/image_encoders.h"
#include "host/codecs/png/deflate_stream_join.h"
#include "host/codecs/png/png_row_filter.h"

struct libdeflate_compressor;

namespace qel::codecs::detail {

inline constexpr std::size_t kPngChunkBytes = 512 * 1024;  // filtered bytes per chunk, about

// The rows of a chunk for an image of this row size: about kPngChunkBytes of filtered data.
std::uint32_t PngRowsPerChunk(std::size_t rowBytes);

struct ChunkResult {
  std::vector<std::uint8_t> idat;  // the whole IDAT chunk, CRC included
  std::uint32_t adler = 1;         // of the chunk's filtered bytes
  std::size_t rawLength = 0;
  bool failed = false;
  bool outOfMemory = false;  // with failed: the compressor could not have the memory it needs
};

// The chunks' byte buffers, given back once written and taken again for the next chunks: fresh
// memory costs page faults, which cost more than the copies into it.
class ChunkBufferPool {
 public:
  std::vector<std::uint8_t> Take();  // empty, with room from an earlier chunk when there was one
  void Give(std::vector<std::uint8_t> buffer);

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
};

// Writes a compressed chunk, in its turn, to file: its Adler-32 joined to adler (zlib's running
// value) and its buffer given back to buffers. False with status when it failed or was not written.
bool WriteCompressedChunk(ChunkResult& result, std::FILE* file, unsigned long& adler, ChunkBufferPool& buffers,
                          EncodeStatus& status);

// The stream's end after the last chunk: an IDAT with the whole stream's Adler-32, then IEND.
bool WritePngStreamEnd(std::FILE* file, unsigned long adler);

// One worker's compressor and row buffers, reused from chunk to chunk (and from image to image of
// the same width and layout). Rows are read from the view, row y at pixels + y x stride; a chunk
// also reads the row just before it (its filters' prior row).
class ChunkCompressor {
 public:
  // level: zlib's scale, 0 (stored) to 9.
  ChunkCompressor(std::uint32_t width, PixelLayout layout, int level);

  void Compress(const ImageView& image, std::uint32_t firstRow, std::uint32_t rowCount, bool last,
                ChunkResult& result);

 private:
  struct CompressorRelease {
    void operator()(libdeflate_compressor* compressor) const;
  };

  void FilterRows(const ImageView& image, std::uint32_t first, std::uint32_t count);
  // A row in PNG's byte order: RGB(A) from BGR(A); grey as it is.
  void ToRgb(const ImageView& image, std::uint32_t y, std::uint8_t* out) const;

  std::uint32_t width_;
  std::size_t bytesPerPixel_;
  std::size_t rowBytes_;
  PngRowFilter filter_;
  std::vector<std::uint8_t> current_, prior_, filtered_;
  std::unique_ptr<libdeflate_compressor, CompressorRelease> compressor_;
  std::unique_ptr<DeflateBlockWalker> walker_;
};

// The zlib stream header for a 32 KiB window at the given level, without a preset dictionary.
void ZlibHeader(int level, std::uint8_t header[2]);

}  // namespace qel::codecs::detail

// The PNG encoder used by EncodeToFile: rows are filtered and deflated in independent chunks on
// worker threads, pigz-style. Each chunk is a raw deflate stream of its own, joinable to the next
// (the last ends the stream); the chunks are written in order as IDAT chunks between a zlib header
// and the adler32 combined over all of them, which makes one valid zlib stream. The bytes do not
// depend on the number of threads.
#include <zlib.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/ordered_parallel_work.h"
#include "host/codecs/png/png_chunk_compressor.h"
#include "host/codecs/png/parallel_png.h"
#include "host/codecs/png/png_chunk_writer.h"

namespace qel::codecs::detail {

EncodeStatus EncodePngParallel(const ImageView& image, const MetadataToWrite& metadata, int level,
                               unsigned threads, std::uint32_t rowsPerChunk, std::FILE* file) {
  level = std::clamp(level, 0, 9);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * BytesPerPixel(image.layout);
  if (rowBytes + 1 > 0x7FFFFFFFu / 2) return EncodeStatus::TooLarge;
  if (rowsPerChunk == 0) rowsPerChunk = PngRowsPerChunk(rowBytes);
  const std::uint32_t chunkCount = (image.height + rowsPerChunk - 1) / rowsPerChunk;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, chunkCount);

  if (!WritePngHead(file, image, metadata)) return EncodeStatus::WriteFailed;
  std::uint8_t header[2];
  ZlibHeader(level, header);
  if (!WritePngChunk(file, "IDAT", header, 2)) return EncodeStatus::WriteFailed;

  EncodeStatus status = EncodeStatus::Ok;
  uLong adler = adler32(0L, Z_NULL, 0);
  ChunkBufferPool buffers;
  const OrderedWorkOutcome outcome = RunOrderedWork<ChunkResult>(
      chunkCount, threads, threads * 2,  // chunks compressed ahead of the writer, at most
      [&] { return ChunkCompressor(image.width, image.layout, level); },
      [&](ChunkCompressor& compressor, std::uint32_t index, ChunkResult& result) {
        const std::uint32_t first = index * rowsPerChunk;
        const std::uint32_t count = std::min(rowsPerChunk, image.height - first);
        result.idat = buffers.Take();
        compressor.Compress(image, first, count, index + 1 == chunkCount, result);
      },
      [&](std::uint32_t, ChunkResult& result) { return WriteCompressedChunk(result, file, adler, buffers, status); });
  if (outcome == OrderedWorkOutcome::OutOfMemory) return EncodeStatus::OutOfMemory;
  if (status != EncodeStatus::Ok) return status;

  return WritePngStreamEnd(file, adler) ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
}

EncodeStatus EncodePng(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  return EncodePngParallel(image, metadata, options.pngCompressionLevel, options.threads, 0, file);
}

}  // namespace qel::codecs::detail

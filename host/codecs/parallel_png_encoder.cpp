// The PNG encoder used by EncodeToFile: rows are filtered and deflated in independent chunks on
// worker threads, pigz-style. Each chunk is a raw deflate stream primed with the 32 KiB of filtered
// data before it and ended with a sync flush (the last with a finish); the chunks are written in
// order as IDAT chunks between a zlib header and the adler32 combined over all of them, which makes
// one valid zlib stream. The bytes do not depend on the number of threads.
#include <zlib.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/codecs/decoder_support.h"
#include "host/codecs/ordered_parallel_work.h"
#include "host/codecs/parallel_png.h"
#include "host/codecs/png_chunk_writer.h"
#include "host/codecs/png_row_filter.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {
namespace {

constexpr std::size_t kChunkBytes = 512 * 1024;  // filtered bytes per chunk, about
constexpr std::size_t kWindow = 32 * 1024;

struct ChunkResult {
  std::vector<std::uint8_t> idat;  // the whole IDAT chunk, CRC included
  uLong adler = 1;
  std::size_t rawLength = 0;
  bool failed = false;
};

// One worker's deflate stream and row buffers, reused from chunk to chunk.
class ChunkCompressor {
 public:
  ChunkCompressor(const ImageView& image, int level)
      : image_(image),
        bytesPerPixel_(BytesPerPixel(image.layout)),
        rowBytes_(static_cast<std::size_t>(image.width) * bytesPerPixel_),
        filter_(rowBytes_, bytesPerPixel_),
        current_(rowBytes_),
        prior_(rowBytes_) {
    stream_ = {};
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) == Z_OK;
  }
  ~ChunkCompressor() {
    if (ready_) deflateEnd(&stream_);
  }
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  void Compress(std::uint32_t firstRow, std::uint32_t rowCount, bool last, ChunkResult& result) {
    result.failed = true;
    if (!ready_ || deflateReset(&stream_) != Z_OK) return;
    // The dictionary: the filtered bytes of the rows just before this chunk, filtered again here
    // (filtering is deterministic, so they equal what the previous chunk compressed).
    if (firstRow > 0) {
      const std::size_t filteredRow = rowBytes_ + 1;
      const std::uint32_t dictionaryRows =
          static_cast<std::uint32_t>(std::min<std::size_t>(firstRow, (kWindow + filteredRow - 1) / filteredRow));
      FilterRows(firstRow - dictionaryRows, dictionaryRows);
      const std::size_t take = std::min(kWindow, filtered_.size());
      if (deflateSetDictionary(&stream_, filtered_.data() + filtered_.size() - take, static_cast<uInt>(take)) != Z_OK)
        return;
    }
    FilterRows(firstRow, rowCount);
    result.rawLength = filtered_.size();
    result.adler = adler32(adler32(0L, Z_NULL, 0), filtered_.data(), static_cast<uInt>(filtered_.size()));

    // deflateBound covers a finished stream; a sync flush adds a few bytes, and the loop below
    // grows the buffer should the bound ever fall short.
    std::size_t capacity = deflateBound(&stream_, static_cast<uLong>(filtered_.size())) + 16;
    result.idat.resize(8 + capacity + 4);
    stream_.next_in = filtered_.data();
    stream_.avail_in = static_cast<uInt>(filtered_.size());
    stream_.next_out = result.idat.data() + 8;
    stream_.avail_out = static_cast<uInt>(capacity);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int outcome;
    for (;;) {
      outcome = deflate(&stream_, flush);
      if (outcome == Z_STREAM_ERROR || stream_.avail_out != 0 || outcome == Z_STREAM_END) break;
      const std::size_t used = capacity;
      capacity += 64 * 1024;
      result.idat.resize(8 + capacity + 4);
      stream_.next_out = result.idat.data() + 8 + used;
      stream_.avail_out = static_cast<uInt>(capacity - used);
    }
    if (stream_.avail_in != 0 || (last ? outcome != Z_STREAM_END : outcome != Z_OK)) return;
    const std::size_t packed = capacity - stream_.avail_out;
    result.idat.resize(8 + packed + 4);
    PutBigEndian32(result.idat.data(), static_cast<std::uint32_t>(packed));
    std::copy_n("IDAT", 4, result.idat.data() + 4);
    const uLong crc = crc32(0L, result.idat.data() + 4, static_cast<uInt>(packed + 4));
    PutBigEndian32(result.idat.data() + 8 + packed, static_cast<std::uint32_t>(crc));
    result.failed = false;
  }

 private:
  // Fills filtered_ with rows [first, first + count) in PNG byte order, filtered.
  void FilterRows(std::uint32_t first, std::uint32_t count) {
    filtered_.resize(static_cast<std::size_t>(count) * (rowBytes_ + 1));
    if (first > 0) ToRgb(first - 1, prior_.data());
    for (std::uint32_t i = 0; i < count; ++i) {
      ToRgb(first + i, current_.data());
      filter_.Filter(current_.data(), first + i > 0 ? prior_.data() : nullptr,
                     filtered_.data() + static_cast<std::size_t>(i) * (rowBytes_ + 1));
      std::swap(current_, prior_);
    }
  }

  // A row in PNG's byte order: RGB(A) from BGR(A); grey as it is.
  void ToRgb(std::uint32_t y, std::uint8_t* out) const {
    const std::uint8_t* row = image_.pixels + static_cast<std::size_t>(y) * image_.stride;
    if (bytesPerPixel_ == 1) std::copy_n(row, rowBytes_, out);
    else pixels::SwapRedAndBlue(row, out, image_.width, bytesPerPixel_);
  }

  const ImageView& image_;
  std::size_t bytesPerPixel_;
  std::size_t rowBytes_;
  PngRowFilter filter_;
  std::vector<std::uint8_t> current_, prior_, filtered_;
  z_stream stream_;
  bool ready_ = false;
};

// The zlib stream header for a 32 KiB window at the given level, without a preset dictionary.
void ZlibHeader(int level, std::uint8_t header[2]) {
  const int levelFlag = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  header[0] = 0x78;
  header[1] = static_cast<std::uint8_t>(levelFlag << 6);
  header[1] = static_cast<std::uint8_t>(header[1] + (31 - (header[0] * 256 + header[1]) % 31));
}

}  // namespace

EncodeStatus EncodePngParallel(const ImageView& image, const MetadataToWrite& metadata, int level,
                               unsigned threads, std::uint32_t rowsPerChunk, std::FILE* file) {
  level = std::clamp(level, 0, 9);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * BytesPerPixel(image.layout);
  if (rowBytes + 1 > 0x7FFFFFFFu / 2) return EncodeStatus::TooLarge;
  if (rowsPerChunk == 0)
    rowsPerChunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kChunkBytes / (rowBytes + 1)));
  const std::uint32_t chunkCount = (image.height + rowsPerChunk - 1) / rowsPerChunk;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, chunkCount);

  if (!WritePngHead(file, image, metadata)) return EncodeStatus::WriteFailed;
  std::uint8_t header[2];
  ZlibHeader(level, header);
  if (!WritePngChunk(file, "IDAT", header, 2)) return EncodeStatus::WriteFailed;

  EncodeStatus status = EncodeStatus::Ok;
  uLong adler = adler32(0L, Z_NULL, 0);
  const OrderedWorkOutcome outcome = RunOrderedWork<ChunkResult>(
      chunkCount, threads, threads * 2,  // chunks compressed ahead of the writer, at most
      [&] { return ChunkCompressor(image, level); },
      [&](ChunkCompressor& compressor, std::uint32_t index, ChunkResult& result) {
        const std::uint32_t first = index * rowsPerChunk;
        const std::uint32_t count = std::min(rowsPerChunk, image.height - first);
        compressor.Compress(first, count, index + 1 == chunkCount, result);
      },
      [&](std::uint32_t, const ChunkResult& result) {
        if (result.failed) {
          status = EncodeStatus::EncoderFailed;
          return false;
        }
        adler = adler32_combine(adler, result.adler, static_cast<z_off_t>(result.rawLength));
        if (std::fwrite(result.idat.data(), 1, result.idat.size(), file) != result.idat.size()) {
          status = EncodeStatus::WriteFailed;
          return false;
        }
        return true;
      });
  if (outcome == OrderedWorkOutcome::OutOfMemory) return EncodeStatus::OutOfMemory;
  if (status != EncodeStatus::Ok) return status;

  std::uint8_t trailer[4];
  PutBigEndian32(trailer, static_cast<std::uint32_t>(adler));
  if (!WritePngChunk(file, "IDAT", trailer, 4) || !WritePngChunk(file, "IEND", nullptr, 0))
    return EncodeStatus::WriteFailed;
  return EncodeStatus::Ok;
}

EncodeStatus EncodePng(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  return EncodePngParallel(image, metadata, options.pngCompressionLevel, options.threads, 0, file);
}

}  // namespace qel::codecs::detail

// The chunk compressor of the PNG encoders and the zlib header they open the stream with.
#include "host/codecs/png_chunk_compressor.h"

#include <algorithm>

#include "host/codecs/decoder_support.h"
#include "host/codecs/png_chunk_writer.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {

// Turns a run of image rows into one finished IDAT chunk, without needing any other chunk's
// result. Compress refilters the rows just above to prime the window, filters its own rows,
// deflates them, then fills in length, type and CRC around the output. FilterRows leaves its bytes
// in filtered_, which each call overwrites, so the dictionary must be set before the chunk's rows
// are filtered. The deflate data is raw, so ZlibHeader's two bytes have to come before the first
// chunk's data.
std::uint32_t PngRowsPerChunk(std::size_t rowBytes) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kPngChunkBytes / (rowBytes + 1)));
}

// Rounds up so the rows cover the whole window: 5760-byte rows filter to 5761 bytes, giving 38528
// / 5761 = 6 rows, or 34566 bytes.
std::uint32_t PngDictionaryRows(std::size_t rowBytes) {
  const std::size_t filteredRow = rowBytes + 1;
  return static_cast<std::uint32_t>((kPngWindow + filteredRow - 1) / filteredRow);
}

// Only a reference to the view is kept, so it must outlive the compressor.
ChunkCompressor::ChunkCompressor(const ImageView& image, int level)
    : image_(image),
      bytesPerPixel_(BytesPerPixel(image.layout)),
      rowBytes_(static_cast<std::size_t>(image.width) * bytesPerPixel_),
      filter_(rowBytes_, bytesPerPixel_),
      current_(rowBytes_),
      prior_(rowBytes_) {
  stream_ = {};
  initStatus_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED);
  ready_ = initStatus_ == Z_OK;
}

ChunkCompressor::~ChunkCompressor() {
  if (ready_) deflateEnd(&stream_);
}

void ChunkCompressor::Compress(std::uint32_t firstRow, std::uint32_t rowCount, bool last, ChunkResult& result) {
  // Failure is assumed until the last line, so every early return reports it.
  result.failed = true;
  result.outOfMemory = initStatus_ == Z_MEM_ERROR;
  if (!ready_ || deflateReset(&stream_) != Z_OK) return;
  // The dictionary: the filtered bytes of the rows just before this chunk, filtered again here
  // (filtering is deterministic, so they equal what the previous chunk compressed).
  if (firstRow > 0) {
    const std::uint32_t dictionaryRows = std::min(firstRow, PngDictionaryRows(rowBytes_));
    FilterRows(firstRow - dictionaryRows, dictionaryRows);
    const std::size_t take = std::min(kPngWindow, filtered_.size());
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
  // A sync flush ends on a byte boundary without a final block, so the next chunk's data can
  // follow directly; only the last chunk closes the stream.
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  int outcome;
  for (;;) {
    outcome = deflate(&stream_, flush);
    // Space left over means the flush is complete; a full buffer may leave output pending inside
    // zlib.
    if (outcome == Z_STREAM_ERROR || stream_.avail_out != 0 || outcome == Z_STREAM_END) break;
    const std::size_t used = capacity;
    capacity += 64 * 1024;
    result.idat.resize(8 + capacity + 4);
    // Resizing may move the buffer, so the output pointer is worked out again.
    stream_.next_out = result.idat.data() + 8 + used;
    stream_.avail_out = static_cast<uInt>(capacity - used);
  }
  if (stream_.avail_in != 0 || (last ? outcome != Z_STREAM_END : outcome != Z_OK)) return;
  const std::size_t packed = capacity - stream_.avail_out;
  result.idat.resize(8 + packed + 4);
  PutBigEndian32(result.idat.data(), static_cast<std::uint32_t>(packed));
  std::copy_n("IDAT", 4, result.idat.data() + 4);
  // The CRC covers the type and data, not the length.
  const uLong crc = crc32(0L, result.idat.data() + 4, static_cast<uInt>(packed + 4));
  PutBigEndian32(result.idat.data() + 8 + packed, static_cast<std::uint32_t>(crc));
  result.failed = false;
}

// Fills filtered_ with rows [first, first + count) in PNG byte order, filtered.
void ChunkCompressor::FilterRows(std::uint32_t first, std::uint32_t count) {
  filtered_.resize(static_cast<std::size_t>(count) * (rowBytes_ + 1));
  if (first > 0) ToRgb(first - 1, prior_.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    ToRgb(first + i, current_.data());
    filter_.Filter(current_.data(), first + i > 0 ? prior_.data() : nullptr,
                   filtered_.data() + static_cast<std::size_t>(i) * (rowBytes_ + 1));
    // The unfiltered row just used becomes the next one's prior, saving a second conversion.
    std::swap(current_, prior_);
  }
}

void ChunkCompressor::ToRgb(std::uint32_t y, std::uint8_t* out) const {
  const std::uint8_t* row = image_.pixels + static_cast<std::size_t>(y) * image_.stride;
  if (bytesPerPixel_ == 1) std::copy_n(row, rowBytes_, out);
  else pixels::SwapRedAndBlue(row, out, image_.width, bytesPerPixel_);
}

void ZlibHeader(int level, std::uint8_t header[2]) {
  const int levelFlag = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  header[0] = 0x78;
  header[1] = static_cast<std::uint8_t>(levelFlag << 6);
  // Makes the pair a multiple of 31: level 6 gives 30848, remainder 3, so 28 is added and the byte
  // becomes 0x9C.
  header[1] = static_cast<std::uint8_t>(header[1] + (31 - (header[0] * 256 + header[1]) % 31));
}

}  // namespace qel::codecs::detail

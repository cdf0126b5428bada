// The chunk compressor of the PNG encoders and the zlib header they open the stream with.
#include "host/codecs/png/png_chunk_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/png/png_chunk_writer.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {

// Turns bands of image rows into IDAT chunks that together carry one zlib stream. ChunkCompressor
// filters a band, takes its Adler-32 and deflates it into a ChunkResult; WriteCompressedChunk
// appends that to the file and folds its checksum into the running one, which WritePngStreamEnd
// stores. Compression may run out of order, but writing must follow image order.
std::uint32_t PngRowsPerChunk(std::size_t rowBytes) {
  // The extra byte is the row's filter type. A 1920-pixel RGB row has 5760 bytes, so 524288 / 5761
  // gives 91 rows; a row longer than the target still gets a chunk.
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kPngChunkBytes / (rowBytes + 1)));
}

namespace {

// libdeflate's level for a zlib level: one higher from 6 on, where libdeflate's own level gives
// files a few percent larger than zlib's on drawn pages (screenshots, documents) and its next one
// a few percent smaller, at about the same speed on scans and photos.
int LibdeflateLevel(int zlibLevel) {
  const int level = std::clamp(zlibLevel, 0, 9);
  return level >= 6 ? std::min(level + 1, 9) : level;
}

}  // namespace

bool WriteCompressedChunk(ChunkResult& result, std::FILE* file, unsigned long& adler, ChunkBufferPool& buffers,
                          EncodeStatus& status) {
  if (result.failed) {
    status = result.outOfMemory ? EncodeStatus::OutOfMemory : EncodeStatus::EncoderFailed;
    return false;
  }
  // Combining depends on order and on the second block's length; adler must start at 1, the
  // checksum of no bytes.
  adler = adler32_combine(adler, result.adler, static_cast<z_off_t>(result.rawLength));
  if (std::fwrite(result.idat.data(), 1, result.idat.size(), file) != result.idat.size()) {
    status = EncodeStatus::WriteFailed;
    return false;
  }
  buffers.Give(std::move(result.idat));
  return true;
}

bool WritePngStreamEnd(std::FILE* file, unsigned long adler) {
  std::uint8_t trailer[4];
  PutBigEndian32(trailer, static_cast<std::uint32_t>(adler));
  return WritePngChunk(file, "IDAT", trailer, 4) && WritePngChunk(file, "IEND", nullptr, 0);
}

std::vector<std::uint8_t> ChunkBufferPool::Take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<std::uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  // Drops the old bytes but keeps the capacity, which is what makes reuse worthwhile.
  buffer.clear();
  return buffer;
}

void ChunkBufferPool::Give(std::vector<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  try {
    spare_.push_back(std::move(buffer));
  } catch (const std::bad_alloc&) {
    // Not kept: the next chunk allocates its own.
  }
}

void ChunkCompressor::CompressorRelease::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

ChunkCompressor::ChunkCompressor(std::uint32_t width, PixelLayout layout, int level)
    : width_(width),
      bytesPerPixel_(BytesPerPixel(layout)),
      rowBytes_(static_cast<std::size_t>(width) * bytesPerPixel_),
      filter_(rowBytes_, bytesPerPixel_),
      current_(rowBytes_),
      prior_(rowBytes_),
      compressor_(libdeflate_alloc_compressor(LibdeflateLevel(level))),
      walker_(std::make_unique<DeflateBlockWalker>()) {}

void ChunkCompressor::Compress(const ImageView& image, std::uint32_t firstRow, std::uint32_t rowCount, bool last,
                               ChunkResult& result) {
  // Failure is assumed until the last line, so the early returns below need not report it.
  result.failed = true;
  result.outOfMemory = compressor_ == nullptr;
  if (compressor_ == nullptr) return;
  FilterRows(image, firstRow, rowCount);
  result.rawLength = filtered_.size();
  result.adler = libdeflate_adler32(1, filtered_.data(), filtered_.size());

  // The compressor is offered only its own bound; the kDeflateJoinBytes held back leave room for
  // the joining step to lengthen the stream in place.
  const std::size_t capacity =
      libdeflate_deflate_compress_bound(compressor_.get(), filtered_.size()) + kDeflateJoinBytes;
  result.idat.resize(8 + capacity + 4);
  std::uint8_t* const stream = result.idat.data() + 8;
  std::size_t packed = libdeflate_deflate_compress(compressor_.get(), filtered_.data(), filtered_.size(), stream,
                                                   capacity - kDeflateJoinBytes);
  if (packed == 0) return;
  // Every chunk but the last is followed by the next one's stream.
  if (!last) packed = MakeDeflateStreamJoinable(*walker_, stream, packed);
  if (packed == 0) return;
  // The length field counts the data alone, while the CRC covers type and data. With packed = 1000
  // the chunk is 1012 bytes, its CRC taken over 1004 bytes from offset 4 and stored at offset
  // 1008.
  result.idat.resize(8 + packed + 4);
  PutBigEndian32(result.idat.data(), static_cast<std::uint32_t>(packed));
  std::copy_n("IDAT", 4, result.idat.data() + 4);
  const std::uint32_t crc = libdeflate_crc32(0, result.idat.data() + 4, packed + 4);
  PutBigEndian32(result.idat.data() + 8 + packed, crc);
  result.failed = false;
}

// Fills filtered_ with rows [first, first + count) in PNG byte order, filtered.
void ChunkCompressor::FilterRows(const ImageView& image, std::uint32_t first, std::uint32_t count) {
  filtered_.resize(static_cast<std::size_t>(count) * (rowBytes_ + 1));
  // Filters look at the row above even across a chunk border, so that row is converted again here.
  if (first > 0) ToRgb(image, first - 1, prior_.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    ToRgb(image, first + i, current_.data());
    filter_.Filter(current_.data(), first + i > 0 ? prior_.data() : nullptr,
                   filtered_.data() + static_cast<std::size_t>(i) * (rowBytes_ + 1));
    // The row just filtered becomes the next one's prior row without a copy.
    std::swap(current_, prior_);
  }
}

void ChunkCompressor::ToRgb(const ImageView& image, std::uint32_t y, std::uint8_t* out) const {
  const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
  if (bytesPerPixel_ == 1) std::copy_n(row, rowBytes_, out);
  else pixels::SwapRedAndBlue(row, out, width_, bytesPerPixel_);
}

void ZlibHeader(int level, std::uint8_t header[2]) {
  const int levelFlag = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  header[0] = 0x78;
  header[1] = static_cast<std::uint8_t>(levelFlag << 6);
  // The two bytes, read as a big-endian number, must be a multiple of 31. At level 6 they start as
  // 0x7880, which leaves 3, so 28 is added and the header becomes 0x78 0x9C.
  header[1] = static_cast<std::uint8_t>(header[1] + (31 - (header[0] * 256 + header[1]) % 31));
}

}  // namespace qel::codecs::detail

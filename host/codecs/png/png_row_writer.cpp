// PNG written by rows with the chunks of the parallel encoder: rows are kept until whole chunks can
// be compressed (a batch of them at once on worker threads, while the next rows are decoded and
// drawn), with the row before the next chunk that its first row is filtered against, so that every
// chunk's bytes, and so the file's, equal the whole-image encoder's. Rows are BGR, or BGRA for RGBA.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/ordered_parallel_work.h"
#include "host/codecs/common/row_writers.h"
#include "host/codecs/png/png_chunk_compressor.h"
#include "host/codecs/png/png_chunk_writer.h"

namespace qel::codecs::detail {
namespace {

class PngRowWriter final : public RowWriter {
 public:
  PngRowWriter(std::uint32_t width, std::uint32_t height, PixelLayout layout, int level, unsigned threads,
               std::FILE* file)
      : width_(width),
        height_(height),
        layout_(layout),
        level_(std::clamp(level, 0, 9)),
        rowBytes_(std::size_t{width} * BytesPerPixel(layout)),
        rowsPerChunk_(PngRowsPerChunk(rowBytes_)),
        chunkCount_((height + rowsPerChunk_ - 1) / rowsPerChunk_),
        threads_(std::min(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads, chunkCount_)),
        file_(file) {
    view_ = ImageView{nullptr, width, height, rowBytes_, layout};
  }
  ~PngRowWriter() override { WaitForBatch(); }
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  EncodeStatus Start(const MetadataToWrite& metadata) {
    if (rowBytes_ + 1 > 0x7FFFFFFFu / 2) return EncodeStatus::TooLarge;
    if (!WritePngHead(file_, view_, metadata)) return EncodeStatus::WriteFailed;
    std::uint8_t header[2];
    ZlibHeader(level_, header);
    if (!WritePngChunk(file_, "IDAT", header, 2)) return EncodeStatus::WriteFailed;
    return EncodeStatus::Ok;
  }

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (count > height_ - (base_ + buffered_)) return EncodeStatus::InvalidArgument;
    try {
      buffer_.Reserve(std::size_t{buffered_} + count, rowBytes_, buffered_);
      for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(buffer_.Row(buffered_ + i, rowBytes_), rows + std::size_t{i} * stride, rowBytes_);
      buffered_ += count;
      return CompressReadyChunks(false);
    } catch (const std::bad_alloc&) {
      return EncodeStatus::OutOfMemory;
    }
  }

  EncodeStatus Finish() override {
    if (base_ + buffered_ != height_) return EncodeStatus::InvalidArgument;
    EncodeStatus status = EncodeStatus::Ok;
    try {
      status = CompressReadyChunks(true);
    } catch (const std::bad_alloc&) {
      WaitForBatch();
      status = EncodeStatus::OutOfMemory;
    }
    if (status != EncodeStatus::Ok) return status;
    if (!WritePngStreamEnd(file_, adler_)) return EncodeStatus::WriteFailed;
    return std::fflush(file_) == 0 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
  }

 private:
  std::uint32_t ChunkEnd(std::uint32_t chunk) const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{chunk + 1} * rowsPerChunk_, height_));
  }

  // Packed rows, grown without clearing (every row is written before it is read) and kept from
  // batch to batch: fresh memory costs page faults.
  struct RowBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacityRows = 0;
    std::uint8_t* Row(std::uint32_t row, std::size_t rowBytes) { return bytes.get() + std::size_t{row} * rowBytes; }
    // Room for `rows` rows, the first `keep` of them kept.
    void Reserve(std::size_t rows, std::size_t rowBytes, std::uint32_t keep) {
      if (rows <= capacityRows) return;
      const std::size_t grown = std::max(rows, capacityRows * 2);
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown * rowBytes);
      if (keep > 0) std::memcpy(larger.get(), bytes.get(), std::size_t{keep} * rowBytes);
      bytes = std::move(larger);
      capacityRows = grown;
    }
  };

  // Rows of whole chunks handed to the compressors: the image's rows from base on, packed.
  struct Batch {
    RowBuffer rows;
    std::uint32_t base = 0;
    std::uint32_t firstChunk = 0;
    std::uint32_t count = 0;
  };

  // Once the chunks whose rows are all here are enough to keep the workers busy (or at the end),
  // hands them to a batch compressed on worker threads while the next rows come (at the end, on
  // this thread), keeping only the rows later chunks need. One batch is in flight at most, and
  // the file is written by one batch at a time, in order.
  EncodeStatus CompressReadyChunks(bool atEnd) {
    std::uint32_t ready = 0;
    while (nextChunk_ + ready < chunkCount_ && ChunkEnd(nextChunk_ + ready) <= base_ + buffered_) ++ready;
    if (ready == 0 || (!atEnd && ready < threads_)) return atEnd ? WaitForBatch() : EncodeStatus::Ok;

    // The batch before has its rows back for the rows kept here: the buffers take turns.
    const EncodeStatus waited = WaitForBatch();
    if (waited != EncodeStatus::Ok) return waited;
    Batch batch;
    batch.base = base_;
    batch.firstChunk = nextChunk_;
    batch.count = ready;
    nextChunk_ += ready;
    // The row before the next chunk stays: its first row is filtered against it.
    const std::uint32_t nextTop = std::min<std::uint64_t>(std::uint64_t{nextChunk_} * rowsPerChunk_, height_);
    const std::uint32_t keepFrom = nextTop > 1 ? nextTop - 1 : 0;
    const std::uint32_t drop = keepFrom > base_ ? std::min(keepFrom - base_, buffered_) : 0;
    RowBuffer kept = std::move(inFlightBatch_.rows);
    kept.Reserve(std::max<std::size_t>(buffered_ - drop, 1), rowBytes_, 0);
    if (buffered_ > drop)
      std::memcpy(kept.Row(0, rowBytes_), buffer_.Row(drop, rowBytes_), std::size_t{buffered_ - drop} * rowBytes_);
    batch.rows = std::move(buffer_);
    buffer_ = std::move(kept);
    base_ += drop;
    buffered_ -= drop;

    if (atEnd) return CompressBatch(batch);
    inFlightBatch_ = std::move(batch);
    try {
      inFlight_ = std::thread([this] { inFlightStatus_ = CompressBatch(inFlightBatch_); });
    } catch (const std::system_error&) {
      return CompressBatch(inFlightBatch_);  // no thread to spare: this one does it
    }
    return EncodeStatus::Ok;
  }

  EncodeStatus WaitForBatch() {
    if (!inFlight_.joinable()) return EncodeStatus::Ok;
    inFlight_.join();
    return inFlightStatus_;
  }

  // A compressor from the pool (a new one when none is free), given back when the lease ends: the
  // compressors' tables and buffers serve every batch.
  class CompressorLease {
   public:
    explicit CompressorLease(PngRowWriter& writer) : writer_(writer) {
      {
        std::lock_guard lock(writer.poolMutex_);
        if (!writer.pool_.empty()) {
          compressor_ = std::move(writer.pool_.back());
          writer.pool_.pop_back();
        }
      }
      if (compressor_ == nullptr) compressor_ = std::make_unique<ChunkCompressor>(writer.width_, writer.layout_, writer.level_);
    }
    ~CompressorLease() {
      if (compressor_ == nullptr) return;
      std::lock_guard lock(writer_.poolMutex_);
      try {
        writer_.pool_.push_back(std::move(compressor_));
      } catch (const std::bad_alloc&) {
        // Not kept: the next lease makes another.
      }
    }
    CompressorLease(CompressorLease&& other) noexcept : writer_(other.writer_), compressor_(std::move(other.compressor_)) {}
    CompressorLease(const CompressorLease&) = delete;
    CompressorLease& operator=(const CompressorLease&) = delete;
    ChunkCompressor& operator*() { return *compressor_; }

   private:
    PngRowWriter& writer_;
    std::unique_ptr<ChunkCompressor> compressor_;
  };

  EncodeStatus CompressBatch(Batch& batch) {
    const ImageView view{batch.rows.bytes.get(), width_, height_, rowBytes_, layout_};
    EncodeStatus status = EncodeStatus::Ok;
    const OrderedWorkOutcome outcome = RunOrderedWork<ChunkResult>(
        batch.count, std::min(threads_, batch.count), threads_ * 2, [&] { return CompressorLease(*this); },
        [&](CompressorLease& compressor, std::uint32_t index, ChunkResult& result) {
          const std::uint32_t chunk = batch.firstChunk + index;
          const std::uint32_t top = chunk * rowsPerChunk_;
          result.idat = buffers_.Take();
          (*compressor).Compress(view, top - batch.base, ChunkEnd(chunk) - top, chunk + 1 == chunkCount_, result);
        },
        [&](std::uint32_t, ChunkResult& result) {
          return WriteCompressedChunk(result, file_, adler_, buffers_, status);
        });
    if (outcome == OrderedWorkOutcome::OutOfMemory) return EncodeStatus::OutOfMemory;
    return status;
  }

  std::uint32_t width_;
  std::uint32_t height_;
  PixelLayout layout_;  // Bgr24, or Bgra32 for RGBA
  int level_;
  std::size_t rowBytes_;
  std::uint32_t rowsPerChunk_;
  std::uint32_t chunkCount_;
  unsigned threads_;
  std::FILE* file_;
  ImageView view_;  // the image's shape, for its head
  RowBuffer buffer_;  // rows [base_, base_ + buffered_), packed
  std::uint32_t base_ = 0;
  std::uint32_t buffered_ = 0;
  std::uint32_t nextChunk_ = 0;
  uLong adler_ = adler32(0L, Z_NULL, 0);  // written by the batch in flight, read once it is joined
  Batch inFlightBatch_;
  std::thread inFlight_;
  EncodeStatus inFlightStatus_ = EncodeStatus::Ok;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<ChunkCompressor>> pool_;
  ChunkBufferPool buffers_;
};

}  // namespace

std::unique_ptr<RowWriter> OpenPngRowWriter(std::uint32_t width, std::uint32_t height,
                                            const MetadataToWrite& metadata, const EncodeOptions& options,
                                            std::FILE* file, EncodeStatus& status, PixelLayout layout) {
  auto writer =
      std::make_unique<PngRowWriter>(width, height, layout, options.pngCompressionLevel, options.threads, file);
  status = writer->Start(metadata);
  if (status != EncodeStatus::Ok) return nullptr;
  return writer;
}

}  // namespace qel::codecs::detail

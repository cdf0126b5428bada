// JPEG written by rows the way EncodeToFile writes the whole image: one libjpeg-turbo compressor fed
// band after band for small images or one thread, and otherwise the parallel encoder's strips,
// compressed a batch at a time on worker threads once their rows are all here. The bytes are the
// same as the whole-image encoder's either way.

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "host/codecs/jpeg_compressor.h"
#include "host/codecs/jpeg_strips.h"
#include "host/codecs/ordered_parallel_work.h"
#include "host/codecs/parallel_jpeg.h"
#include "host/codecs/row_writers.h"

namespace qel::codecs::detail {
namespace {

// One compressor over the whole image, its rows given band by band.
class SerialJpegRowWriter final : public RowWriter {
 public:
  SerialJpegRowWriter(std::uint32_t width, std::uint32_t height, const MetadataToWrite& metadata,
                      const JpegSettings& settings, std::FILE* file)
      : view_{nullptr, width, height, std::size_t{width} * 3, PixelLayout::Bgr24},
        metadata_(metadata),
        settings_(settings),
        buffer_(kJpegOutputChunk) {
    InstallJpegError(info_, error_);
    PrepareJpegFileDestination(destination_, file, buffer_.data());
  }
  ~SerialJpegRowWriter() override {
    if (created_) jpeg_destroy_compress(&info_);
  }
  SerialJpegRowWriter(const SerialJpegRowWriter&) = delete;
  SerialJpegRowWriter& operator=(const SerialJpegRowWriter&) = delete;

  EncodeStatus Start() {
    if (setjmp(error_.jump)) return Failure();
    jpeg_create_compress(&info_);
    created_ = true;
    info_.dest = &destination_.manager;
    ConfigureJpegCompressor(info_, view_, view_.height, settings_, metadata_);
    jpeg_start_compress(&info_, TRUE);
    WriteJpegMetadataMarkers(info_, metadata_, scratch_);
    return EncodeStatus::Ok;
  }

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (count > info_.image_height - info_.next_scanline) return EncodeStatus::InvalidArgument;
    if (setjmp(error_.jump)) return Failure();
    std::uint32_t done = 0;
    while (done < count) {
      JSAMPROW pointers[16];
      JDIMENSION given = 0;
      while (given < 16 && done + given < count) {
        pointers[given] = const_cast<JSAMPROW>(rows + std::size_t{done + given} * stride);
        ++given;
      }
      done += jpeg_write_scanlines(&info_, pointers, given);
    }
    return EncodeStatus::Ok;
  }

  EncodeStatus Finish() override {
    if (info_.next_scanline != info_.image_height) return EncodeStatus::InvalidArgument;
    if (setjmp(error_.jump)) return Failure();
    jpeg_finish_compress(&info_);
    return std::fflush(destination_.file) == 0 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
  }

 private:
  EncodeStatus Failure() const { return destination_.writeFailed ? EncodeStatus::WriteFailed : StatusOfJpegError(error_); }

  ImageView view_;
  MetadataToWrite metadata_;
  JpegSettings settings_;
  std::vector<JOCTET> buffer_;
  std::vector<JOCTET> scratch_;
  jpeg_compress_struct info_{};
  JpegError error_{};
  JpegFileDestination destination_{};
  bool created_ = false;
};

// The parallel encoder's strips, a batch of them at a time.
class StripJpegRowWriter final : public RowWriter {
 public:
  StripJpegRowWriter(std::uint32_t width, std::uint32_t height, const MetadataToWrite& metadata,
                     const JpegSettings& settings, unsigned threads, std::FILE* file)
      : view_{nullptr, width, height, std::size_t{width} * 3, PixelLayout::Bgr24},
        metadata_(metadata),
        settings_(settings),
        plan_(PlanStrips(view_, settings.chroma, 0)),
        threads_(std::min(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads,
                          plan_.stripCount)),
        file_(file) {}

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (count > view_.height - (base_ + buffered_)) return EncodeStatus::InvalidArgument;
    try {
      buffer_.resize((std::size_t{buffered_} + count) * view_.stride);
      for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(buffer_.data() + (std::size_t{buffered_} + i) * view_.stride, rows + std::size_t{i} * stride,
                    view_.stride);
      buffered_ += count;
      return CompressReadyStrips(false);
    } catch (const std::bad_alloc&) {
      return EncodeStatus::OutOfMemory;
    }
  }

  EncodeStatus Finish() override {
    if (base_ + buffered_ != view_.height) return EncodeStatus::InvalidArgument;
    EncodeStatus status = EncodeStatus::Ok;
    try {
      status = CompressReadyStrips(true);
    } catch (const std::bad_alloc&) {
      status = EncodeStatus::OutOfMemory;
    }
    if (status != EncodeStatus::Ok) return status;
    const JOCTET end[2] = {0xFF, kJpegEndOfImage};
    if (std::fwrite(end, 1, 2, file_) != 2) return EncodeStatus::WriteFailed;
    return std::fflush(file_) == 0 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
  }

 private:
  std::uint32_t StripEnd(std::uint32_t strip) const {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{strip + 1} * plan_.stripRows, view_.height));
  }

  EncodeStatus CompressReadyStrips(bool atEnd) {
    std::uint32_t ready = 0;
    while (nextStrip_ + ready < plan_.stripCount && StripEnd(nextStrip_ + ready) <= base_ + buffered_) ++ready;
    if (ready == 0 || (!atEnd && ready < threads_)) return EncodeStatus::Ok;

    view_.pixels = buffer_.data();
    EncodeStatus status = EncodeStatus::Ok;
    const std::uint32_t first = nextStrip_;
    const OrderedWorkOutcome outcome = RunOrderedWork<StripResult>(
        ready, std::min(threads_, ready), threads_ * 2,
        [&] { return StripCompressor(view_, metadata_, settings_, plan_); },
        [&](StripCompressor& compressor, std::uint32_t index, StripResult& result) {
          compressor.Compress(first + index, result, base_);
        },
        [&](std::uint32_t index, const StripResult& result) {
          status = result.status;
          if (status == EncodeStatus::Ok && !WriteStrip(result, first + index, file_)) status = EncodeStatus::WriteFailed;
          return status == EncodeStatus::Ok;
        });
    if (outcome == OrderedWorkOutcome::OutOfMemory) return EncodeStatus::OutOfMemory;
    if (status != EncodeStatus::Ok) return status;
    nextStrip_ += ready;

    // Strips share no rows: everything compressed goes.
    const std::uint32_t drop = StripEnd(nextStrip_ - 1) - base_;
    std::memmove(buffer_.data(), buffer_.data() + std::size_t{drop} * view_.stride,
                 std::size_t{buffered_ - drop} * view_.stride);
    buffered_ -= drop;
    base_ += drop;
    buffer_.resize(std::size_t{buffered_} * view_.stride);
    return EncodeStatus::Ok;
  }

  ImageView view_;
  MetadataToWrite metadata_;
  JpegSettings settings_;
  StripPlan plan_;
  unsigned threads_;
  std::FILE* file_;
  StripBytes buffer_;  // rows [base_, base_ + buffered_), packed; a resize leaves them uncleared
  std::uint32_t base_ = 0;
  std::uint32_t buffered_ = 0;
  std::uint32_t nextStrip_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> OpenJpegRowWriter(std::uint32_t width, std::uint32_t height,
                                             const MetadataToWrite& metadata, const EncodeOptions& options,
                                             std::FILE* file, EncodeStatus& status) {
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    status = EncodeStatus::TooLarge;
    return nullptr;
  }
  const JpegSettings settings = JpegSettingsFor(options);
  const ImageView shape{nullptr, width, height, std::size_t{width} * 3, PixelLayout::Bgr24};
  if (JpegParallelPays(shape, options.threads)) {
    status = EncodeStatus::Ok;
    return std::make_unique<StripJpegRowWriter>(width, height, metadata, settings, options.threads, file);
  }
  auto writer = std::make_unique<SerialJpegRowWriter>(width, height, metadata, settings, file);
  status = writer->Start();
  if (status != EncodeStatus::Ok) return nullptr;
  return writer;
}

}  // namespace qel::codecs::detail

// JPEG written by rows the way EncodeToFile writes the whole image: one libjpeg-turbo compressor fed
// band after band for small images or one thread, and otherwise the parallel encoder's strips,
// each compressed on a worker thread as soon as its rows are all here. The bytes are the same as
// the whole-image encoder's either way.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/codecs/jpeg_compressor.h"
#include "host/codecs/jpeg_strips.h"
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

// The parallel encoder's strips, compressed on worker threads while the caller goes on with the
// next rows: each strip's rows are copied into a buffer of its own, handed to the workers once
// complete, and the compressed strips are written in order as they come back. At most a window of
// strips is in flight; a caller that gets that far ahead waits for the oldest.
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
        window_(threads_ + 2),
        file_(file),
        strips_(plan_.stripCount) {}

  ~StripJpegRowWriter() override {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  StripJpegRowWriter(const StripJpegRowWriter&) = delete;
  StripJpegRowWriter& operator=(const StripJpegRowWriter&) = delete;

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (status_ != EncodeStatus::Ok) return status_;
    if (count > view_.height - rowsTaken_) return EncodeStatus::InvalidArgument;
    try {
      for (std::uint32_t i = 0; i < count;) {
        if (filling_.empty() && !StartStrip()) return status_;
        const std::uint32_t room = StripRows(fillingStrip_) - filledRows_;
        const std::uint32_t now = std::min(room, count - i);
        for (std::uint32_t r = 0; r < now; ++r)
          std::memcpy(filling_.data() + std::size_t{filledRows_ + r} * view_.stride,
                      rows + std::size_t{i + r} * stride, view_.stride);
        filledRows_ += now;
        rowsTaken_ += now;
        i += now;
        if (filledRows_ == StripRows(fillingStrip_)) Submit();
      }
      return WriteFinished(false);
    } catch (const std::bad_alloc&) {
      return Fail(EncodeStatus::OutOfMemory);
    }
  }

  EncodeStatus Finish() override {
    if (status_ != EncodeStatus::Ok) return status_;
    if (rowsTaken_ != view_.height) return EncodeStatus::InvalidArgument;
    if (const EncodeStatus written = WriteFinished(true); written != EncodeStatus::Ok) return written;
    const JOCTET end[2] = {0xFF, kJpegEndOfImage};
    if (std::fwrite(end, 1, 2, file_) != 2) return Fail(EncodeStatus::WriteFailed);
    return std::fflush(file_) == 0 ? EncodeStatus::Ok : Fail(EncodeStatus::WriteFailed);
  }

 private:
  struct Strip {
    StripBytes rows;
    StripResult result;
    bool done = false;
  };

  std::uint32_t StripRows(std::uint32_t strip) const {
    return std::min(plan_.stripRows, view_.height - strip * plan_.stripRows);
  }

  EncodeStatus Fail(EncodeStatus status) {
    if (status_ == EncodeStatus::Ok) status_ = status;
    return status_;
  }

  // A buffer for the next strip's rows, once fewer than a window of strips are in flight.
  bool StartStrip() {
    if (nextToWrite_ + window_ <= submitted_ && WriteFinished(false, nextToWrite_ + 1) != EncodeStatus::Ok)
      return false;
    fillingStrip_ = submitted_;
    {
      std::lock_guard hold(mutex_);
      if (!spareBuffers_.empty()) {
        filling_ = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
      }
    }
    filling_.resize(std::size_t{StripRows(fillingStrip_)} * view_.stride);
    filledRows_ = 0;
    return true;
  }

  // Hands the filled strip to the workers (started at the first strip), or compresses it here when
  // no worker could be started.
  void Submit() {
    if (!started_) StartWorkers();
    Strip& strip = strips_[fillingStrip_];
    strip.rows = std::move(filling_);
    filling_ = StripBytes();
    ++submitted_;
    if (workers_.empty()) {
      if (!here_) here_.emplace(view_, metadata_, settings_, plan_);
      here_->Compress(fillingStrip_, strip.result, 0, strip.rows.data());
      strip.done = true;
      spareBuffers_.push_back(std::move(strip.rows));
      return;
    }
    {
      std::lock_guard hold(mutex_);
      queued_.push_back(fillingStrip_);
    }
    changed_.notify_all();
  }

  void StartWorkers() {
    started_ = true;
    if (threads_ <= 1) return;
    workers_.reserve(threads_);
    try {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those started do the work, or this one alone.
    }
  }

  void Work() {
    std::optional<StripCompressor> compressor;
    for (;;) {
      std::uint32_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;  // the writer is going: what is still queued will not be written
        index = queued_.front();
        queued_.pop_front();
      }
      Strip& strip = strips_[index];
      StripResult result;
      try {
        if (!compressor) compressor.emplace(view_, metadata_, settings_, plan_);
        compressor->Compress(index, result, 0, strip.rows.data());
      } catch (const std::bad_alloc&) {
        result = StripResult{};
        result.status = EncodeStatus::OutOfMemory;
      }
      {
        std::lock_guard hold(mutex_);
        strip.result = std::move(result);
        strip.done = true;
        try {
          spareBuffers_.push_back(std::move(strip.rows));
        } catch (const std::bad_alloc&) {
          strip.rows = StripBytes();
        }
      }
      changed_.notify_all();
    }
  }

  // Writes the compressed strips in order: those done already, and while fewer than until are
  // written, waits for the next (every submitted strip when all is true).
  EncodeStatus WriteFinished(bool all, std::uint32_t until = 0) {
    if (all && !filling_.empty()) return Fail(EncodeStatus::InvalidArgument);
    if (all) until = submitted_;
    while (nextToWrite_ < submitted_) {
      Strip& strip = strips_[nextToWrite_];
      if (!workers_.empty()) {
        std::unique_lock lock(mutex_);
        if (nextToWrite_ < until) changed_.wait(lock, [&] { return strip.done; });
        if (!strip.done) break;
      }
      const StripResult& result = strip.result;
      if (result.status != EncodeStatus::Ok) return Fail(result.status);
      if (!WriteStrip(result, nextToWrite_, file_)) return Fail(EncodeStatus::WriteFailed);
      strip.result = StripResult{};  // its bytes are in the file
      ++nextToWrite_;
    }
    return EncodeStatus::Ok;
  }

  ImageView view_;
  MetadataToWrite metadata_;
  JpegSettings settings_;
  StripPlan plan_;
  unsigned threads_;
  std::uint32_t window_;
  std::FILE* file_;
  EncodeStatus status_ = EncodeStatus::Ok;

  // The calling thread's side.
  std::vector<Strip> strips_;  // a strip's rows and result belong to the workers while it is queued
  StripBytes filling_;         // rows of the strip being filled
  std::uint32_t fillingStrip_ = 0;
  std::uint32_t filledRows_ = 0;
  std::uint32_t rowsTaken_ = 0;
  std::uint32_t submitted_ = 0;
  std::uint32_t nextToWrite_ = 0;
  bool started_ = false;
  std::optional<StripCompressor> here_;  // when no worker could be started

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint32_t> queued_;
  std::vector<StripBytes> spareBuffers_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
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

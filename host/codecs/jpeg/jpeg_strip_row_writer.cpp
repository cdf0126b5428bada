// The row writer for pages of many megapixels: the parallel encoder's strips compressed on worker
// threads while the caller goes on with the next rows, written in order as they come back.

#include "host/codecs/jpeg/jpeg_strip_row_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/codecs/jpeg/jpeg_strips.h"

namespace qel::codecs::detail {
namespace {

// The parallel encoder's strips, compressed on worker threads while the caller goes on with the
// next rows: each strip's rows are copied into a buffer of its own, handed to the workers once
// complete, and the compressed strips are written in order as they come back. At most a window of
// strips is in flight; a caller that gets that far ahead waits for the oldest. A worker is started
// only when a strip is ready and every worker started is busy, so a page whose rows come slower
// than they are compressed keeps few threads; the buffers come from and go back to the kept strip
// buffers.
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
    queuedChanged_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    KeepStripBuffer(std::move(filling_));
    for (StripBytes& spare : spareBuffers_) KeepStripBuffer(std::move(spare));
    for (Strip& strip : strips_) {
      KeepStripBuffer(std::move(strip.rows));
      KeepStripBuffer(std::move(strip.result.bytes));
    }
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
        CopyPackedRows(filling_.data() + std::size_t{filledRows_} * view_.stride, view_.stride,
                       rows + std::size_t{i} * stride, stride, now);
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
    const std::size_t bytes = std::size_t{StripRows(fillingStrip_)} * view_.stride;
    {
      std::lock_guard hold(mutex_);
      filling_ = TakeSpare(spareBuffers_);
    }
    SizeStripBuffer(filling_, bytes);
    filledRows_ = 0;
    return true;
  }

  // Hands the filled strip to a worker, starting one when none is idle and fewer than threads_
  // run, or compresses it here when no worker could be started.
  void Submit() {
    Strip& strip = strips_[fillingStrip_];
    strip.rows = std::move(filling_);
    filling_ = StripBytes();
    ++submitted_;
    bool startOne = false;
    {
      std::lock_guard hold(mutex_);
      queued_.push_back(fillingStrip_);
      startOne = idle_ < queued_.size() && workers_.size() < threads_ && threads_ > 1;
    }
    if (startOne) StartWorker();
    if (workers_.empty()) {
      {
        std::lock_guard hold(mutex_);
        queued_.pop_back();
      }
      if (!here_) here_.emplace(view_, metadata_, settings_, plan_);
      here_->Compress(fillingStrip_, strip.result, 0, strip.rows.data());
      strip.done = true;
      spareBuffers_.push_back(std::move(strip.rows));
      return;
    }
    queuedChanged_.notify_one();
  }

  void StartWorker() {
    try {
      workers_.reserve(threads_);
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads: those started do the work, or this one alone.
      threads_ = static_cast<unsigned>(std::max<std::size_t>(workers_.size(), 1));
    }
  }

  void Work() {
    std::optional<StripCompressor> compressor;
    for (;;) {
      std::uint32_t index = 0;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        queuedChanged_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        --idle_;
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
      stripDone_.notify_one();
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
        if (nextToWrite_ < until) stripDone_.wait(lock, [&] { return strip.done; });
        if (!strip.done) break;
      }
      const StripResult& result = strip.result;
      if (result.status != EncodeStatus::Ok) return Fail(result.status);
      if (!WriteStrip(result, nextToWrite_, file_)) return Fail(EncodeStatus::WriteFailed);
      KeepStripBuffer(std::move(strip.result.bytes));  // its bytes are in the file
      strip.result = StripResult{};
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
  std::optional<StripCompressor> here_;  // when no worker could be started
  std::vector<std::thread> workers_;     // started by the calling thread only

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable queuedChanged_;  // workers wait for a strip (or the end)
  std::condition_variable stripDone_;      // the calling thread waits for a compressed strip
  std::deque<std::uint32_t> queued_;
  std::size_t idle_ = 0;                   // workers waiting for a strip
  std::vector<StripBytes> spareBuffers_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> OpenStripJpegRowWriter(std::uint32_t width, std::uint32_t height,
                                                  const MetadataToWrite& metadata, const JpegSettings& settings,
                                                  unsigned threads, std::FILE* file) {
  return std::make_unique<StripJpegRowWriter>(width, height, metadata, settings, threads, file);
}

}  // namespace qel::codecs::detail

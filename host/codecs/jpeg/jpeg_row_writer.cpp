// JPEG written by rows the way EncodeToFile writes the whole image: one libjpeg-turbo compressor fed
// band after band for small images, one thread, or a caller that writes behind its decoder, and
// otherwise the parallel encoder's strips (jpeg_strip_row_writer.cpp).
// One compressor whose restart interval is a strip writes the strips' very bytes (a restart marker
// flushes the bits and resets the DC predictions as the end of a strip's own image does), so a
// page of a few megapixels is compressed by that one compressor on a thread of its own, which
// keeps up with the caller's decoding and drawing; a larger page has each strip compressed by a
// compressor of its own on worker threads as soon as its rows are all here. The bytes are the
// same as the whole-image encoder's in every case.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/jpeg/jpeg_compressor.h"
#include "host/codecs/jpeg/jpeg_strip_row_writer.h"
#include "host/codecs/jpeg/jpeg_strips.h"
#include "host/codecs/jpeg/parallel_jpeg.h"

namespace qel::codecs::detail {
namespace {

// From this size on (a 48 MP page, not an A4 scan or a 12 MP photo) the strips are compressed on
// worker threads: one compressor would no longer keep up with the rows. Below it one compressor
// costs less CPU time: no strip starts its own image, and no more threads are woken.
constexpr std::uint64_t kStripThreadsPixels = 16'000'000;

// One compressor over the whole image, its rows given band by band.
class SerialJpegRowWriter final : public RowWriter {
 public:
  // restartInterval 0 writes no restart markers.
  SerialJpegRowWriter(std::uint32_t width, std::uint32_t height, const MetadataToWrite& metadata,
                      const JpegSettings& settings, std::uint32_t restartInterval, std::FILE* file)
      : view_{nullptr, width, height, std::size_t{width} * 3, PixelLayout::Bgr24},
        metadata_(metadata),
        settings_(settings),
        restartInterval_(restartInterval),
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
    info_.restart_interval = restartInterval_;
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
  std::uint32_t restartInterval_;
  StripBytes buffer_;  // written before it is read: left uncleared
  std::vector<JOCTET> scratch_;
  jpeg_compress_struct info_{};
  JpegError error_{};
  JpegFileDestination destination_{};
  bool created_ = false;
};

// The one compressor with restart markers, fed from a thread of its own: the caller's rows are
// copied into buffers of a strip's rows, and the thread compresses them in order while the caller
// decodes and draws the next ones. At most two buffers wait; a caller that gets that far ahead
// waits for the compressor. Without a thread the rows are compressed on the calling thread.
class BehindJpegRowWriter final : public RowWriter {
 public:
  BehindJpegRowWriter(std::uint32_t width, std::uint32_t height, const MetadataToWrite& metadata,
                      const JpegSettings& settings, const StripPlan& plan, std::FILE* file)
      : serial_(width, height, metadata, settings, plan.restartInterval, file),
        height_(height),
        rowBytes_(std::size_t{width} * 3),
        bufferRows_(plan.stripRows) {}

  ~BehindJpegRowWriter() override {
    {
      std::lock_guard hold(mutex_);
      abandoned_ = true;  // what is still queued will not be written
      closed_ = true;
    }
    queuedChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    KeepStripBuffer(std::move(filling_));
    for (StripBytes& spare : spare_) KeepStripBuffer(std::move(spare));
    for (Queued& queued : queued_) KeepStripBuffer(std::move(queued.rows));
  }
  BehindJpegRowWriter(const BehindJpegRowWriter&) = delete;
  BehindJpegRowWriter& operator=(const BehindJpegRowWriter&) = delete;

  EncodeStatus Start() { return serial_.Start(); }

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (const EncodeStatus status = Status(); status != EncodeStatus::Ok) return status;
    if (count > height_ - rowsTaken_) return EncodeStatus::InvalidArgument;
    try {
      for (std::uint32_t i = 0; i < count;) {
        if (filling_.empty() && !StartBuffer()) return Status();
        const std::uint32_t now = std::min(fillingRows_ - filledRows_, count - i);
        CopyPackedRows(filling_.data() + std::size_t{filledRows_} * rowBytes_, rowBytes_,
                       rows + std::size_t{i} * stride, stride, now);
        filledRows_ += now;
        rowsTaken_ += now;
        i += now;
        if (filledRows_ == fillingRows_ && !Submit()) return Status();
      }
    } catch (const std::bad_alloc&) {
      Fail(EncodeStatus::OutOfMemory);
    }
    return Status();
  }

  EncodeStatus Finish() override {
    if (const EncodeStatus status = Status(); status != EncodeStatus::Ok) return status;
    if (rowsTaken_ != height_) return EncodeStatus::InvalidArgument;
    {
      std::lock_guard hold(mutex_);
      closed_ = true;
    }
    queuedChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (const EncodeStatus status = Status(); status != EncodeStatus::Ok) return status;
    return serial_.Finish();
  }

 private:
  struct Queued {
    StripBytes rows;
    std::uint32_t count;
  };

  EncodeStatus Status() {
    std::lock_guard hold(mutex_);
    return status_;
  }
  void Fail(EncodeStatus status) {
    std::lock_guard hold(mutex_);
    if (status_ == EncodeStatus::Ok) status_ = status;
  }

  // A buffer for the next rows, once fewer than two wait; false when the compressor failed.
  bool StartBuffer() {
    fillingRows_ = std::min(bufferRows_, height_ - rowsTaken_);
    const std::size_t bytes = std::size_t{fillingRows_} * rowBytes_;
    {
      std::unique_lock lock(mutex_);
      bufferDone_.wait(lock, [&] { return queued_.size() < 2 || status_ != EncodeStatus::Ok; });
      if (status_ != EncodeStatus::Ok) return false;
      filling_ = TakeSpare(spare_);
    }
    SizeStripBuffer(filling_, bytes);
    filledRows_ = 0;
    return true;
  }

  // Hands the filled buffer to the compressor's thread (started at the first), or compresses it
  // here when there is none; false when the compressor failed.
  bool Submit() {
    if (!started_) {
      started_ = true;
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
        // No thread: the rows are compressed here.
      }
    }
    if (!worker_.joinable()) {
      const EncodeStatus status = serial_.Write(filling_.data(), rowBytes_, filledRows_);
      if (status != EncodeStatus::Ok) Fail(status);
      filledRows_ = 0;
      spare_.push_back(std::move(filling_));
      filling_ = StripBytes();
      return status == EncodeStatus::Ok;
    }
    {
      std::lock_guard hold(mutex_);
      queued_.push_back(Queued{std::move(filling_), filledRows_});
    }
    filling_ = StripBytes();
    queuedChanged_.notify_one();
    return true;
  }

  void Work() {
    for (;;) {
      Queued next;
      {
        std::unique_lock lock(mutex_);
        queuedChanged_.wait(lock, [&] { return closed_ || !queued_.empty(); });
        if (abandoned_ || queued_.empty()) return;
        next = std::move(queued_.front());
        queued_.pop_front();
      }
      const EncodeStatus status = Status() == EncodeStatus::Ok ? serial_.Write(next.rows.data(), rowBytes_, next.count)
                                                               : EncodeStatus::Ok;
      {
        std::lock_guard hold(mutex_);
        if (status != EncodeStatus::Ok && status_ == EncodeStatus::Ok) status_ = status;
        try {
          spare_.push_back(std::move(next.rows));
        } catch (const std::bad_alloc&) {
        }
      }
      bufferDone_.notify_one();
    }
  }

  SerialJpegRowWriter serial_;  // used by one thread at a time: the worker while it runs
  std::uint32_t height_;
  std::size_t rowBytes_;
  std::uint32_t bufferRows_;

  // The calling thread's side.
  StripBytes filling_;
  std::uint32_t fillingRows_ = 0;
  std::uint32_t filledRows_ = 0;
  std::uint32_t rowsTaken_ = 0;
  bool started_ = false;
  std::thread worker_;

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable queuedChanged_;  // the worker waits for rows (or the end)
  std::condition_variable bufferDone_;     // the caller waits for room
  std::deque<Queued> queued_;
  std::vector<StripBytes> spare_;
  EncodeStatus status_ = EncodeStatus::Ok;
  bool closed_ = false;
  bool abandoned_ = false;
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
  const bool strips = JpegParallelPays(shape, options.threads);
  // Rows at a decoder's pace are compressed on the caller's thread: no copy, no thread of ours.
  const bool threadOfOurs = strips && !options.rowsAtDecodingPace;
  if (threadOfOurs && std::uint64_t{width} * height >= kStripThreadsPixels) {
    status = EncodeStatus::Ok;
    return OpenStripJpegRowWriter(width, height, metadata, settings, options.threads, file);
  }
  // Without strips, one compressor with no restart markers (the plan's interval is 0).
  const StripPlan plan = strips ? PlanStrips(shape, settings.chroma, 0) : StripPlan{};
  std::unique_ptr<RowWriter> writer;
  if (threadOfOurs) {
    auto behind = std::make_unique<BehindJpegRowWriter>(width, height, metadata, settings, plan, file);
    status = behind->Start();
    writer = std::move(behind);
  } else {
    auto serial = std::make_unique<SerialJpegRowWriter>(width, height, metadata, settings, plan.restartInterval, file);
    status = serial->Start();
    writer = std::move(serial);
  }
  if (status != EncodeStatus::Ok) return nullptr;
  return writer;
}

}  // namespace qel::codecs::detail

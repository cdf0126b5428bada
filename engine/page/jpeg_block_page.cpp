// The block copy's page: the source's blocks are read on a thread of their own while the page is
// decoded (on the read-ahead thread), drawn and compared band by band; the bands' changed MCUs get
// new blocks, and the file is written from the blocks into a temporary file renamed into place.
#include "engine/page/jpeg_block_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/base/atomic_output.h"
#include "engine/base/elapsed_time.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "engine/page/band_pipeline.h"
#include "engine/page/whole_page.h"
#include "host/win/memory_budget.h"

namespace qel::engine {
namespace {

constexpr int kDefaultResolution = 96;
// What the block copy may use beyond the page's blocks: bands, the drawing, the compressors.
constexpr std::size_t kBeyondTheBlocks = std::size_t{32} << 20;

bool StartsLikeJpeg(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char head[3] = {0, 0, 0};
  const bool read = std::fread(head, 1, 3, file) == 3;
  std::fclose(file);
  return read && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::string Megabytes(std::size_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

// Why the memory there is cannot hold the blocks and the rest, or empty.
std::string MemoryShortfall(std::size_t blockBytes, std::uint64_t pageBytes, bool lowMemory) {
  const std::size_t needed = blockBytes + kBeyondTheBlocks;
  const std::size_t limit = qel::memory::Limit();
  if (limit != 0 && qel::memory::InUse() + needed > limit)
    return "its blocks (" + Megabytes(blockBytes) + ") and " + Megabytes(kBeyondTheBlocks) +
           " more do not fit under --memory-limit";
  // --low-memory holds about 1.2 pages of rows.
  if (lowMemory && static_cast<double>(needed) > 1.2 * static_cast<double>(pageBytes))
    return "its blocks (" + Megabytes(blockBytes) + ") and " + Megabytes(kBeyondTheBlocks) +
           " more are more than --low-memory's 1.2 pages";
  return {};
}

// The blocks read on a thread of their own, joined however the page ends.
class BlockReading {
 public:
  explicit BlockReading(codecs::JpegBlockCopy& copy) : thread_([&copy, this] { status_ = copy.ReadBlocks(); }) {}
  ~BlockReading() { Join(); }
  BlockReading(const BlockReading&) = delete;
  BlockReading& operator=(const BlockReading&) = delete;
  codecs::DecodeStatus Join() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  codecs::DecodeStatus status_ = codecs::DecodeStatus::Corrupt;
  std::thread thread_;
};

}  // namespace

bool JpegBlockCopyPage::Takes(const PageInput& input, const PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  copy_.reset();
  whyNot_.clear();
  if (input.raw || input.pages.count != 1 || options.page || !StartsLikeJpeg(input.path)) return false;
  if (const std::string format = OutputFormatOf(job, "jpeg"); format != "jpeg") {
    whyNot_ = "the output is " + format;
    return false;
  }
  if (options.qualityGiven) {
    whyNot_ = "--quality " + std::to_string(options.quality) + " was given";
    return false;
  }
  if (!preparation.watermarker().DrawsInBands()) {
    whyNot_ = "a --script draws the page";
    return false;
  }
  codecs::DecodeStatus status = codecs::DecodeStatus::Ok;
  copy_ = codecs::JpegBlockCopy::Open(input.path, whyNot_, status);
  if (!copy_) return false;  // a file that cannot be read is reported by the strategy that takes it
  whyNot_ = MemoryShortfall(copy_->BlockBytes(), std::uint64_t{copy_->width()} * copy_->height() * 3, options.lowMemory);
  if (!whyNot_.empty()) copy_.reset();
  return static_cast<bool>(copy_);
}

JobOutcome JpegBlockCopyPage::Run(const PageInput& input, PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  PageWatermarker& watermarker = preparation.watermarker();
  codecs::JpegBlockCopy& copy = *copy_;
  JobTimes times;
  std::string error;
  const auto failed = [&](const std::string& reason) { return JobOutcome{false, reason, {}, times}; };

  auto start = input.started;
  const std::uint32_t width = copy.width();
  const std::uint32_t height = copy.height();
  const codecs::ImageMetadata& metadata = copy.metadata();
  const bool grey = metadata.storedColour == codecs::StoredColour::Grey;
  const int fileDpi = metadata.dpiX > 0 && metadata.dpiX < 1e6 ? static_cast<int>(std::lround(metadata.dpiX)) : 0;
  const int resolution = preparation.Resolution(fileDpi > 0 ? fileDpi : kDefaultResolution);
  if (!preparation.PreparePage(PageFacts{metadata, width, height, 1, 1}, error)) return failed(error);
  BlockReading reading(copy);
  times.readMs += MillisecondsSince(start);

  KeptGdiplus gdiplus;
  const std::uint32_t bandRows = BlockCopyBandRows(width, copy.mcuHeight(), bandRows_);
  bool colourOnGrey = false;
  BandStages stages;
  stages.read = [&copy](BitmapBuffer& band, std::string& failure) {
    WriteLock lock(band);
    const codecs::DecodeStatus read =
        lock.rows() != nullptr ? copy.ReadRows(lock.rows(), band.stride, band.height) : codecs::DecodeStatus::OutOfMemory;
    if (read != codecs::DecodeStatus::Ok) failure = codecs::DescribeStatus(read);
    return read == codecs::DecodeStatus::Ok;
  };
  // The band is compared with its drawing before the next band's rows may go into its bitmap.
  stages.draw = [&](BitmapBuffer& band, std::uint32_t top, std::string& failure) -> OwnedBitmap {
    OwnedBitmap drawn = watermarker.DrawBand(band, top, width, height, job.input, job.output, failure);
    if (!drawn) return nullptr;
    codecs::EncodeStatus replaced = codecs::EncodeStatus::OutOfMemory;
    {
      ReadLock before(band);
      ReadLock after(*drawn);
      if (before.rows() != nullptr && after.rows() != nullptr)
        replaced = copy.Replace(before.rows(), band.stride, after.rows(), drawn->stride, top, band.height);
    }
    if (replaced == codecs::EncodeStatus::Ok) return drawn;
    if (replaced == codecs::EncodeStatus::InvalidArgument && grey) {
      colourOnGrey = true;
      failure = "colour on a grey page";
    } else {
      const codecs::DecodeStatus read = reading.Join();
      failure = read != codecs::DecodeStatus::Ok ? codecs::DescribeStatus(read) : codecs::DescribeStatus(replaced);
    }
    return nullptr;
  };
  stages.write = [](const BitmapBuffer&, std::string&) { return true; };
  BandOverlap overlap;
  overlap.readAhead = options.threads != 1 || options.overlapStages;
  BandTimes bandTimes;
  const bool drawnInBands = RunBands(width, height, bandRows, resolution, overlap, stages, bandTimes, error);
  times.readMs += bandTimes.readMs;
  times.drawMs += bandTimes.drawMs;
  if (colourOnGrey) {
    // The page must become colour: the whole-page way writes it so.
    whyNot_ = "the watermark puts colour on its grey page";
    reading.Join();
    copy_.reset();
    WholePage whole;
    return whole.Run(input, preparation);
  }
  if (!drawnInBands) return failed(error);

  start = std::chrono::steady_clock::now();
  if (const codecs::DecodeStatus finished = copy.FinishRows(); finished != codecs::DecodeStatus::Ok)
    return failed(codecs::DescribeStatus(finished));
  if (const codecs::DecodeStatus read = reading.Join(); read != codecs::DecodeStatus::Ok)
    return failed(codecs::DescribeStatus(read));
  codecs::EncodeOptions encode;
  encode.format = codecs::FileFormat::Jpeg;
  encode.pixelsOriented = true;
  const bool toStandardOutput = IsStandardStream(job.output);
  const auto writeFile = [&](const std::string& path, std::string& failure) {
    if (!MakeFolderFor(path, failure)) return false;
    AtomicOutput output;
    if (!output.Open(path, failure)) return false;
    const codecs::EncodeStatus written = copy.Write(metadata, encode, output.file());
    if (written != codecs::EncodeStatus::Ok) {
      failure = written == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(written))
                                                             : path + ": " + codecs::DescribeStatus(written);
      return false;
    }
    return output.Commit(toStandardOutput || options.force || options.inPlace, failure,
                         options.sync && !toStandardOutput);
  };
  if (!(toStandardOutput ? WriteToStandardOutput(writeFile, error) : writeFile(job.output, error))) return failed(error);
  times.writeMs += MillisecondsSince(start);

  const std::string how = "the source's JPEG blocks kept, " + std::to_string(copy.replacedMcus()) + " of " +
                          std::to_string(copy.mcuCount()) + " MCUs compressed again";
  JobOutcome outcome{true, (toStandardOutput ? std::string("standard output") : job.output) + preparation.Timing(times, how),
                     ConversionNote(metadata, "jpeg", false, grey), times};
  outcome.pages = 1;
  return outcome;
}

BandedOutcome WatermarkJpegKeepingBlocks(const WatermarkJob& job, const WatermarkOptions& options,
                                         PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                         JobOutcome& outcome, std::string& whyNot) {
  PagePreparation preparation(job, options, watermarker, text);
  const InputPages pages;
  const PageInput input{job.input, pages, false, std::chrono::steady_clock::now()};
  JpegBlockCopyPage blocks(bandRows);
  const bool taken = blocks.Takes(input, preparation);
  whyNot = blocks.whyNot();
  if (!taken) return BandedOutcome::NotSuitable;
  outcome = blocks.Run(input, preparation);
  whyNot = blocks.whyNot();
  return outcome.ok ? BandedOutcome::Written : BandedOutcome::Failed;
}

std::shared_ptr<const codecs::JpegSourceTables> SourceJpegTables(const std::string& inputPath,
                                                                 const std::string& inputFormat,
                                                                 const std::string& outputFormat,
                                                                 const WatermarkOptions& options) {
  if (options.qualityGiven || inputFormat != "jpeg" || outputFormat != "jpeg") return nullptr;
  auto tables = std::make_shared<codecs::JpegSourceTables>();
  if (!codecs::ReadJpegSourceTables(inputPath, *tables)) return nullptr;
  return tables;
}

std::uint32_t BlockCopyBandRows(std::uint32_t width, std::uint32_t mcuHeight, std::uint32_t rows) {
  if (rows == kAutomaticBandRows) rows = AutomaticBandRows(width);
  return std::max(mcuHeight, rows / mcuHeight * mcuHeight);
}

}  // namespace qel::engine

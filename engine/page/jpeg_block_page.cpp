// The block copy's page: the source's blocks are read on a thread of their own while the page is
// decoded, drawn and compared band by band; the bands' changed MCUs get new blocks, and the file is
// written from the blocks into a temporary file renamed into place at the end.
#include "engine/page/jpeg_block_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/base/atomic_output.h"
#include "engine/base/elapsed_time.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "engine/page/band_pipeline.h"
#include "host/codecs/jpeg/jpeg_block_copy.h"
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

std::string Megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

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

BandedOutcome Draw(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options,
                   PageWatermarker& watermarker, std::uint32_t bandRowsAsked, std::string& text, JobTimes& times,
                   std::string& message, std::string& note, std::string& error, std::string& whyNot) {
  if (!StartsLikeJpeg(inputPath)) return BandedOutcome::NotSuitable;
  if (const std::string format = OutputFormatOf(job, "jpeg"); format != "jpeg") {
    whyNot = "the output is " + format;
    return BandedOutcome::NotSuitable;
  }
  if (options.qualityGiven) {
    whyNot = "--quality " + std::to_string(options.quality) + " was given";
    return BandedOutcome::NotSuitable;
  }
  if (!watermarker.DrawsInBands()) {
    whyNot = "a --script draws the page";
    return BandedOutcome::NotSuitable;
  }

  auto start = std::chrono::steady_clock::now();
  codecs::DecodeStatus status = codecs::DecodeStatus::Ok;
  std::unique_ptr<codecs::JpegBlockCopy> copy = codecs::JpegBlockCopy::Open(inputPath, whyNot, status);
  if (!copy) return BandedOutcome::NotSuitable;  // a file that cannot be read is reported by the usual path
  const std::uint32_t width = copy->width();
  const std::uint32_t height = copy->height();
  whyNot = MemoryShortfall(copy->BlockBytes(), std::uint64_t{width} * height * 3, options.lowMemory);
  if (!whyNot.empty()) return BandedOutcome::NotSuitable;

  const codecs::ImageMetadata& metadata = copy->metadata();
  const bool grey = metadata.storedColour == codecs::StoredColour::Grey;
  const int fileDpi = metadata.dpiX > 0 && metadata.dpiX < 1e6 ? static_cast<int>(std::lround(metadata.dpiX)) : 0;
  const int resolution = options.dpi ? *options.dpi : fileDpi > 0 ? fileDpi : kDefaultResolution;
  watermarker.SetTextColour(TextColourForPage(metadata, options.colour));
  watermarker.SetImageProfile(metadata);
  const TemplateContext context{job.input, job.number, width, height, 1, 1, &metadata.exif};
  if (options.textTemplate.HasFields()) text = options.textTemplate.Expand(context);
  if (text.empty() && options.image.empty() && options.script.empty() &&
      (options.textTemplate.HasFields() || options.marks.empty())) {
    error = "the text is empty for this file: its fields have no value here (give a fallback, as in {exif:Artist|unknown})";
    return BandedOutcome::Failed;
  }
  if (!watermarker.PreparePage(metadata, context, error)) return BandedOutcome::Failed;

  BlockReading reading(*copy);
  times.readMs += MillisecondsSince(start);

  KeptGdiplus gdiplus;
  const std::uint32_t bandRows = BlockCopyBandRows(width, copy->mcuHeight(), bandRowsAsked);
  bool colourOnGrey = false;
  BandStages stages;
  stages.read = [&copy](BitmapBuffer& band, std::string& failure) {
    WriteLock lock(band);
    const codecs::DecodeStatus read =
        lock.rows() != nullptr ? copy->ReadRows(lock.rows(), band.stride, band.height) : codecs::DecodeStatus::OutOfMemory;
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
        replaced = copy->Replace(before.rows(), band.stride, after.rows(), drawn->stride, top, band.height);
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
    whyNot = "the watermark puts colour on its grey page";
    return BandedOutcome::NotSuitable;
  }
  if (!drawnInBands) return BandedOutcome::Failed;
  start = std::chrono::steady_clock::now();
  if (const codecs::DecodeStatus finished = copy->FinishRows(); finished != codecs::DecodeStatus::Ok) {
    error = codecs::DescribeStatus(finished);
    return BandedOutcome::Failed;
  }
  if (const codecs::DecodeStatus read = reading.Join(); read != codecs::DecodeStatus::Ok) {
    error = codecs::DescribeStatus(read);
    return BandedOutcome::Failed;
  }
  codecs::EncodeOptions encode;
  encode.format = codecs::FileFormat::Jpeg;
  encode.pixelsOriented = true;
  const bool toStandardOutput = IsStandardStream(job.output);
  const auto writeFile = [&](const std::string& path, std::string& failure) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
      std::error_code made;
      std::filesystem::create_directories(folder, made);
      if (made) {
        failure = "cannot create the folder " + folder.string() + ": " + made.message();
        return false;
      }
    }
    AtomicOutput output;
    if (!output.Open(path, failure)) return false;
    const codecs::EncodeStatus written = copy->Write(metadata, encode, output.file());
    if (written != codecs::EncodeStatus::Ok) {
      failure = written == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(written))
                                                             : path + ": " + codecs::DescribeStatus(written);
      return false;
    }
    return output.Commit(toStandardOutput || options.force || options.inPlace, failure,
                         options.sync && !toStandardOutput);
  };
  if (!(toStandardOutput ? WriteToStandardOutput(writeFile, error) : writeFile(job.output, error)))
    return BandedOutcome::Failed;
  times.writeMs += MillisecondsSince(start);

  message = toStandardOutput ? std::string("standard output") : job.output;
  if (options.verbose) {
    char timing[200];
    std::snprintf(timing, sizeof timing,
                  " (read %.3f s, draw %.3f s, write %.3f s; the source's JPEG blocks kept, %llu of %llu MCUs "
                  "compressed again)",
                  times.readMs / 1000, times.drawMs / 1000, times.writeMs / 1000,
                  static_cast<unsigned long long>(copy->replacedMcus()), static_cast<unsigned long long>(copy->mcuCount()));
    message += timing;
  }
  note = ConversionNote(metadata, "jpeg", false, grey);
  return BandedOutcome::Written;
}

}  // namespace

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

BandedOutcome WatermarkJpegKeepingBlocks(const WatermarkJob& job, const std::string& inputPath,
                                         const WatermarkOptions& options, PageWatermarker& watermarker,
                                         std::string& text, JobOutcome& outcome, std::string& whyNot,
                                         std::uint32_t bandRows) {
  JobTimes times;
  std::string message, note, error;
  whyNot.clear();
  const BandedOutcome drawn = Draw(job, inputPath, options, watermarker, bandRows, text, times, message, note, error, whyNot);
  if (drawn == BandedOutcome::Written) outcome = JobOutcome{true, message, note, times};
  else if (drawn == BandedOutcome::Failed) outcome = JobOutcome{false, error, {}, times};
  return drawn;
}

}  // namespace qel::engine

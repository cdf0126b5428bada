// Band by band: the reader and writer come from the codecs (PNG, JPEG, TIFF) or from raw_rows (raw
// RGB); GDI+ is kept started for the page so that the plug-in's calls share the text's layout and
// any decoded watermark image. Output goes through a temporary file renamed into place at the end.
#include "engine/page/banded_page.h"
#include "engine/page/jpeg_block_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/base/atomic_output.h"
#include "engine/base/elapsed_time.h"
#include "engine/base/input_files.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/page_colour.h"
#include "engine/images/page_files.h"
#include "engine/images/standard_streams.h"
#include "engine/page/band_pipeline.h"
#include "engine/page/raw_rows.h"

namespace qel::engine {
namespace {

constexpr int kDefaultResolution = 96;

bool IsRawInput(const std::string& path, const WatermarkOptions& options) {
  if (!options.rawSize) return false;
  const auto dot = path.find_last_of('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  return extension == "rgb" || extension == "RGB";
}

}  // namespace

std::uint32_t AutomaticBandRows(std::uint32_t width, const memory::Budget& budget) {
  const std::size_t rowBytes = std::max<std::size_t>(1, std::size_t{width} * 3);
  const std::size_t rows = std::clamp<std::size_t>(kBandBytes / rowBytes, 16, kMostBandRows);
  const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;  // a 24-bit band's, rounded to 4 bytes
  const std::size_t fit = budget.RowsThatFit(stride, kBandCopiesHeld);
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min(rows, fit)));
}

bool BandedPage::Takes(const PageInput& input, const PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  if (!preparation.watermarker().DrawsInBands()) return false;
  if (IsStandardStream(job.input) || IsStandardStream(job.output)) return false;
  if (std::string reason; !CheckInputFile(input.path, reason)) return false;

  started_ = std::chrono::steady_clock::now();
  reader_.reset();
  if (IsRawInput(input.path, options)) {
    reader_ = OpenRawRowReader(input.path, options.rawSize->first, options.rawSize->second);
    inputFormat_ = "rgb";
  } else {
    codecs::DecodeOptions decode;
    decode.readMetadata = true;
    codecs::DecodeStatus status = codecs::DecodeStatus::Ok;
    if (codecs::OpenRowReader(input.path, decode, reader_, status) != codecs::RowReaderOpening::Opened)
      reader_.reset();
    if (reader_) inputFormat_ = codecs::FormatName(reader_->format());
  }
  if (!reader_) return false;

  outputFormat_ = OutputFormatOf(job, inputFormat_);
  PageWriteOptions write = WriteOptionsOf(options);
  write.format = outputFormat_;
  write.jpegTables = SourceJpegTables(input.path, inputFormat_, outputFormat_, options);
  encode_ = EncodeOptionsFor(write);
  encode_.rowsAtDecodingPace = inputFormat_ == "jpeg" || inputFormat_ == "png";
  if (outputFormat_ != "rgb" && !codecs::WritesByRows(encode_.format)) {
    reader_.reset();
    return false;
  }
  return true;
}

JobOutcome BandedPage::Run(const PageInput&, PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  PageWatermarker& watermarker = preparation.watermarker();
  JobTimes times;
  std::string error;
  const auto failed = [&](const std::string& reason) { return JobOutcome{false, reason, {}, times}; };

  codecs::RowReader& reader = *reader_;
  const std::uint32_t width = reader.width();
  const std::uint32_t height = reader.height();
  const std::uint32_t bandRows = bandRows_ == kAutomaticBandRows ? AutomaticBandRows(width) : bandRows_;
  codecs::ImageMetadata metadata = reader.metadata();
  metadata.orientation = 1;
  const int fileDpi = metadata.dpiX > 0 && metadata.dpiX < 1e6 ? static_cast<int>(std::lround(metadata.dpiX)) : 0;
  const int resolution = preparation.Resolution(fileDpi > 0 ? fileDpi : kDefaultResolution);
  if (!preparation.PreparePage(PageFacts{metadata, width, height}, error)) return failed(error);

  if (!MakeFolderFor(job.output, error)) return failed(error);
  AtomicOutput output;
  if (!output.Open(job.output, error)) return failed(error);
  std::unique_ptr<codecs::RowWriter> writer;
  codecs::EncodeStatus encoded = codecs::EncodeStatus::Ok;
  if (outputFormat_ == "rgb") {
    std::setvbuf(output.file(), nullptr, _IONBF, 0);
    writer = MakeRawRowWriter(width, output.file());
  } else {
    writer = codecs::OpenRowWriter(width, height, &metadata, encode_, output.file(), encoded);
  }
  auto writeFailure = [&](codecs::EncodeStatus status) {
    return status == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(status))
                                                       : job.output + ": " + codecs::DescribeStatus(status);
  };
  if (!writer) return failed(writeFailure(encoded));
  times.readMs += MillisecondsSince(started_);

  KeptGdiplus gdiplus;
  BandStages stages;
  stages.read = [&reader](BitmapBuffer& band, std::string& failure) {
    WriteLock lock(band);
    const codecs::DecodeStatus status =
        lock.rows() != nullptr ? reader.Read(lock.rows(), band.stride, band.height) : codecs::DecodeStatus::OutOfMemory;
    if (status != codecs::DecodeStatus::Ok) failure = codecs::DescribeStatus(status);
    return status == codecs::DecodeStatus::Ok;
  };
  stages.draw = [&](BitmapBuffer& band, std::uint32_t top, std::string& failure) {
    return watermarker.DrawBand(band, top, width, height, job.input, job.output, failure);
  };
  stages.write = [&](const BitmapBuffer& drawn, std::string& failure) {
    ReadLock lock(drawn);
    if (lock.rows() == nullptr) {
      failure = "the drawn band cannot be read";
      return false;
    }
    const codecs::EncodeStatus status = writer->Write(lock.rows(), drawn.stride, drawn.height);
    if (status != codecs::EncodeStatus::Ok) failure = writeFailure(status);
    return status == codecs::EncodeStatus::Ok;
  };
  // A worker with one thread's share of the cores runs the stages in turn, unless it is told that
  // cores are idle: a second busy thread would only take a core from another worker. A JPEG read
  // from a JPEG or PNG, or on one encoder thread, is compressed on the write-behind thread, which
  // keeps up with one decoder; from raw or TIFF rows, which come faster, JPEG rows go to the
  // encoder's strip threads instead.
  const bool overlapStages = options.threads != 1 || options.overlapStages;
  BandOverlap overlap;
  overlap.readAhead = overlapStages;
  overlap.writeBehind = overlapStages && (encode_.format != codecs::FileFormat::Jpeg || encode_.rowsAtDecodingPace ||
                                          options.threads == 1);
  BandTimes bandTimes;
  const bool drawnInBands = RunBands(width, height, bandRows, resolution, overlap, stages, bandTimes, error);
  times.readMs += bandTimes.readMs;
  times.drawMs += bandTimes.drawMs;
  times.writeMs += bandTimes.writeMs;
  if (!drawnInBands) return failed(error);
  const auto start = std::chrono::steady_clock::now();
  if (const codecs::DecodeStatus status = reader.Finish(); status != codecs::DecodeStatus::Ok)
    return failed(codecs::DescribeStatus(status));
  encoded = writer->Finish();
  if (encoded != codecs::EncodeStatus::Ok) return failed(writeFailure(encoded));
  if (!output.Commit(options.force || options.inPlace, error, options.sync)) return failed(error);
  times.writeMs += MillisecondsSince(start);

  // Grey, CMYK and alpha never come this way: only a deeper sample size can have been lost.
  JobOutcome outcome{true, job.output + preparation.Timing(times, "in bands of " + std::to_string(bandRows) + " rows"),
                     ConversionNote(metadata, outputFormat_, false, false), times};
  outcome.pages = 1;
  return outcome;
}

BandedOutcome WatermarkPageInBands(const WatermarkJob& job, const WatermarkOptions& options,
                                   PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                   JobOutcome& outcome) {
  PagePreparation preparation(job, options, watermarker, text);
  const InputPages pages;
  const PageInput input{job.input, pages, false, std::chrono::steady_clock::now()};
  BandedPage bands(bandRows);
  if (!bands.Takes(input, preparation)) return BandedOutcome::NotSuitable;
  outcome = bands.Run(input, preparation);
  return outcome.ok ? BandedOutcome::Written : BandedOutcome::Failed;
}

}  // namespace qel::engine

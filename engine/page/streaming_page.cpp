// Band by band: the reader and writer come from the codecs (PNG, JPEG, TIFF) or from here (raw
// RGB); GDI+ is kept started for the page so that the plug-in's calls share the text's layout and
// any decoded watermark image. Output goes through a temporary file renamed into place at the end.
#include "engine/page/streaming_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/base/atomic_output.h"
#include "engine/page/band_pipeline.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/base/descriptor_io.h"
#include "engine/base/elapsed_time.h"
#include "engine/base/input_files.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "host/codecs/common/row_streams.h"
#include "engine/page/jpeg_block_page.h"
#include "host/gdiplus/gdiplus.h"
#include "host/pixels/row_conversion.h"

namespace qel::engine {
namespace {

constexpr int kDefaultResolution = 96;

// Raw rows move through pieces of about this size, which stay in the cache between the system's
// copy and the swap of red and blue.
constexpr std::size_t kRawPieceBytes = 256 * 1024;

// Headerless RGB rows read into BGR.
class RawRowReader final : public codecs::RowReader {
 public:
  RawRowReader(int descriptor, std::uint32_t width, std::uint32_t height) : descriptor_(descriptor) {
    width_ = width;
    height_ = height;
  }
  ~RawRowReader() override { close(descriptor_); }
  RawRowReader(const RawRowReader&) = delete;
  RawRowReader& operator=(const RawRowReader&) = delete;

  // Rows are read a few at a time, straight into the band, and turned into BGR while they are
  // still in the cache; rows that lie back to back are read together.
  codecs::DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    const std::size_t rowBytes = std::size_t{width_} * 3;
    const std::uint32_t rowsAtOnce =
        stride == rowBytes ? static_cast<std::uint32_t>(std::max<std::size_t>(1, kRawPieceBytes / rowBytes)) : 1;
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t now = std::min(rowsAtOnce, count - done);
      std::uint8_t* first = rows + std::size_t{done} * stride;
      if (!ReadAll(descriptor_, first, rowBytes * now)) return codecs::DecodeStatus::Unreadable;
      for (std::uint32_t i = 0; i < now; ++i) {
        std::uint8_t* row = first + std::size_t{i} * stride;
        pixels::SwapRedAndBlue(row, row, width_, 3);
      }
      done += now;
    }
    return codecs::DecodeStatus::Ok;
  }

 private:
  int descriptor_;
};

// A raw input of exactly the size --raw-size says; anything else is left to the whole-page reader,
// which says what is wrong.
std::unique_ptr<codecs::RowReader> OpenRawReader(const std::string& path, std::uint32_t width, std::uint32_t height) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != std::uint64_t{width} * height * 3) {
    close(descriptor);
    return nullptr;
  }
  return std::make_unique<RawRowReader>(descriptor, width, height);
}

// BGR rows written as headerless RGB.
class RawRowWriter final : public codecs::RowWriter {
 public:
  RawRowWriter(std::uint32_t width, std::FILE* file) : rowBytes_(std::size_t{width} * 3), file_(file) {}

  // The rows are turned into RGB a piece at a time and each piece written while it is in the cache.
  codecs::EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    const std::uint32_t rowsAtOnce = static_cast<std::uint32_t>(std::max<std::size_t>(1, kRawPieceBytes / rowBytes_));
    chunk_.resize(rowBytes_ * std::min(rowsAtOnce, count));
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t now = std::min(rowsAtOnce, count - done);
      for (std::uint32_t i = 0; i < now; ++i)
        pixels::SwapRedAndBlue(rows + std::size_t{done + i} * stride, chunk_.data() + std::size_t{i} * rowBytes_,
                               rowBytes_ / 3, 3);
      const std::size_t bytes = rowBytes_ * now;
      if (std::fwrite(chunk_.data(), 1, bytes, file_) != bytes) return codecs::EncodeStatus::WriteFailed;
      done += now;
    }
    return codecs::EncodeStatus::Ok;
  }
  codecs::EncodeStatus Finish() override {
    return std::fflush(file_) == 0 ? codecs::EncodeStatus::Ok : codecs::EncodeStatus::WriteFailed;
  }

 private:
  std::size_t rowBytes_;
  std::FILE* file_;
  std::vector<std::uint8_t> chunk_;
};

bool IsRawInput(const std::string& path, const WatermarkOptions& options) {
  if (!options.rawSize) return false;
  const auto dot = path.find_last_of('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  return extension == "rgb" || extension == "RGB";
}

BandedOutcome Draw(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                   std::uint32_t bandRows, std::string& text, JobTimes& times, std::string& message,
                   std::string& note, std::string& error) {
  if (!watermarker.DrawsInBands()) return BandedOutcome::NotSuitable;
  if (IsStandardStream(job.input) || IsStandardStream(job.output)) return BandedOutcome::NotSuitable;
  if (std::string reason; !CheckInputFile(job.input, reason)) return BandedOutcome::NotSuitable;

  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<codecs::RowReader> reader;
  std::string inputFormat;
  if (IsRawInput(job.input, options)) {
    reader = OpenRawReader(job.input, options.rawSize->first, options.rawSize->second);
    inputFormat = "rgb";
  } else {
    codecs::DecodeOptions decode;
    decode.readMetadata = true;
    codecs::DecodeStatus status = codecs::DecodeStatus::Ok;
    if (codecs::OpenRowReader(job.input, decode, reader, status) != codecs::RowReaderOpening::Opened) reader.reset();
    if (reader) inputFormat = codecs::FormatName(reader->format());
  }
  if (!reader) return BandedOutcome::NotSuitable;

  const std::string outputFormat = OutputFormatOf(job, inputFormat);
  codecs::EncodeOptions encode;
  encode.format = codecs::FormatFromExtension("x." + outputFormat);
  encode.quality = options.quality;
  encode.pngCompressionLevel = options.compression;
  encode.threads = options.threads;
  encode.pixelsOriented = true;
  encode.rowsAtDecodingPace = inputFormat == "jpeg" || inputFormat == "png";
  encode.jpegTables = SourceJpegTables(job.input, inputFormat, outputFormat, options);
  if (outputFormat != "rgb" && !codecs::WritesByRows(encode.format)) return BandedOutcome::NotSuitable;

  const std::uint32_t width = reader->width();
  const std::uint32_t height = reader->height();
  if (bandRows == kAutomaticBandRows) bandRows = AutomaticBandRows(width);
  codecs::ImageMetadata metadata = reader->metadata();
  metadata.orientation = 1;
  const int fileDpi = metadata.dpiX > 0 && metadata.dpiX < 1e6 ? static_cast<int>(std::lround(metadata.dpiX)) : 0;
  const int resolution = options.dpi ? *options.dpi : fileDpi > 0 ? fileDpi : kDefaultResolution;

  // As on a whole page: the text colour and the image in the page's profile, the template filled
  // in from the file.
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

  const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
  if (!folder.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) {
      error = "cannot create the folder " + folder.string() + ": " + failure.message();
      return BandedOutcome::Failed;
    }
  }
  AtomicOutput output;
  if (!output.Open(job.output, error)) return BandedOutcome::Failed;
  std::unique_ptr<codecs::RowWriter> writer;
  codecs::EncodeStatus encoded = codecs::EncodeStatus::Ok;
  if (outputFormat == "rgb") {
    std::setvbuf(output.file(), nullptr, _IONBF, 0);
    writer = std::make_unique<RawRowWriter>(width, output.file());
  } else {
    writer = codecs::OpenRowWriter(width, height, &metadata, encode, output.file(), encoded);
  }
  auto writeFailure = [&](codecs::EncodeStatus status) {
    return status == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(status))
                                                       : job.output + ": " + codecs::DescribeStatus(status);
  };
  if (!writer) {
    error = writeFailure(encoded);
    return BandedOutcome::Failed;
  }
  times.readMs += MillisecondsSince(start);

  KeptGdiplus gdiplus;
  BandStages stages;
  stages.read = [&reader](BitmapBuffer& band, std::string& failure) {
    WriteLock lock(band);
    const codecs::DecodeStatus status =
        lock.rows() != nullptr ? reader->Read(lock.rows(), band.stride, band.height) : codecs::DecodeStatus::OutOfMemory;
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
  overlap.writeBehind = overlapStages && (encode.format != codecs::FileFormat::Jpeg || encode.rowsAtDecodingPace ||
                                          options.threads == 1);
  BandTimes bandTimes;
  const bool drawnInBands = RunBands(width, height, bandRows, resolution, overlap, stages, bandTimes, error);
  times.readMs += bandTimes.readMs;
  times.drawMs += bandTimes.drawMs;
  times.writeMs += bandTimes.writeMs;
  if (!drawnInBands) return BandedOutcome::Failed;
  start = std::chrono::steady_clock::now();
  if (const codecs::DecodeStatus status = reader->Finish(); status != codecs::DecodeStatus::Ok) {
    error = codecs::DescribeStatus(status);
    return BandedOutcome::Failed;
  }
  encoded = writer->Finish();
  if (encoded != codecs::EncodeStatus::Ok) {
    error = writeFailure(encoded);
    return BandedOutcome::Failed;
  }
  if (!output.Commit(options.force || options.inPlace, error, options.sync)) return BandedOutcome::Failed;
  times.writeMs += MillisecondsSince(start);

  message = job.output;
  if (options.verbose) {
    char timing[160];
    std::snprintf(timing, sizeof timing, " (read %.3f s, draw %.3f s, write %.3f s; in bands of %u rows)",
                  times.readMs / 1000, times.drawMs / 1000, times.writeMs / 1000, static_cast<unsigned>(bandRows));
    message += timing;
  }
  // Grey, CMYK and alpha never come this way: only a deeper sample size can have been lost.
  note = ConversionNote(metadata, outputFormat, false, false);
  return BandedOutcome::Written;
}

}  // namespace

std::uint32_t AutomaticBandRows(std::uint32_t width) {
  const std::size_t rowBytes = std::max<std::size_t>(1, std::size_t{width} * 3);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / rowBytes, 16, kMostBandRows));
}

BandedOutcome WatermarkPageInBands(const WatermarkJob& job, const WatermarkOptions& options,
                                   PageWatermarker& watermarker, std::uint32_t bandRows, std::string& text,
                                   JobOutcome& outcome) {
  JobTimes times;
  std::string message, note, error;
  const BandedOutcome drawn = Draw(job, options, watermarker, bandRows, text, times, message, note, error);
  if (drawn == BandedOutcome::Written) outcome = JobOutcome{true, message, note, times};
  else if (drawn == BandedOutcome::Failed) outcome = JobOutcome{false, error, {}, times};
  return drawn;
}

}  // namespace qel::engine

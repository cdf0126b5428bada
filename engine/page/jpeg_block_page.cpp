// The block copy's page: while the source's blocks are read on a thread of their own, the marks are
// drawn on black and on white bands to find the MCUs they can reach; then only the bands' columns
// they reach are decoded from the blocks, drawn and compared, the MCUs that changed get new blocks,
// and the file is written from the blocks into a temporary file renamed into place.
#include "engine/page/jpeg_block_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/atomic_output.h"
#include "engine/base/elapsed_time.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/images/kept_gdiplus.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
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

// The page's MCUs: their size in pixels and how many there are across and down.
struct McuGrid {
  std::uint32_t width, height, across, down;
};

// A probe's page colour, 0xRRGGBB.
using ProbeColour = std::uint32_t;

// Marks the MCUs of rows (count rows from page row top on) holding a pixel other than colour.
void MarkChanged(const std::uint8_t* rows, std::size_t stride, ProbeColour colour, std::uint32_t width,
                 std::uint32_t count, std::uint32_t top, const McuGrid& grid, std::vector<std::uint8_t>& reach) {
  std::uint8_t same[32 * 3];  // an MCU is at most 32 pixels wide
  for (std::size_t i = 0; i < sizeof same; i += 3) {
    same[i] = static_cast<std::uint8_t>(colour);
    same[i + 1] = static_cast<std::uint8_t>(colour >> 8);
    same[i + 2] = static_cast<std::uint8_t>(colour >> 16);
  }
  const std::size_t rowBytes = std::size_t{width} * 3;
  const std::size_t mcuBytes = std::size_t{grid.width} * 3;
  for (std::uint32_t y = 0; y < count; ++y) {
    const std::uint8_t* row = rows + std::size_t{y} * stride;
    std::uint8_t* flags = reach.data() + std::size_t{(top + y) / grid.height} * grid.across;
    for (std::uint32_t column = 0; column < grid.across; ++column) {
      if (flags[column]) continue;
      const std::size_t at = column * mcuBytes;
      const std::size_t bytes = std::min(mcuBytes, rowBytes - at);
      for (std::size_t done = 0; done < bytes; done += sizeof same)
        if (std::memcmp(row + at + done, same, std::min(sizeof same, bytes - done)) != 0) {
          flags[column] = 1;
          break;
        }
    }
  }
}

// The page colours to draw the marks on to find every pixel they can change. A mark blends its
// colours into the page's, so a pixel it changes on the page it changes on a page whose channels are
// each as far from the mark's as they can be: 0 for a channel of the mark's colours at 160 or more,
// 255 at 96 or less. Marks whose colours are not all on one side of a channel (or not known, as an
// image's) are drawn on black and on white, each channel's farthest value being one of the two.
// The colours are taken as the page holds them (in an RGB page's profile).
std::vector<ProbeColour> ProbeColours(const WatermarkOptions& options, const codecs::ImageMetadata& page) {
  std::vector<std::uint32_t> colours;
  bool unknown = false;
  const auto add = [&](const MarkOptions& mark) {
    if (!mark.image.empty()) unknown = true;
    if (!mark.text.empty()) colours.push_back(mark.colour);
    const LegibilityOptions& legibility = mark.placement.legibility;
    if (legibility.strokeWidth > 0) colours.push_back(legibility.strokeColour);
    if (legibility.shadow) colours.push_back(legibility.shadowColour);
  };
  add(options);
  for (const MarkOptions& mark : options.marks) add(mark);
  // The colours as the page's pixels hold them: converted into an RGB page's profile.
  for (std::uint32_t& colour : colours) colour = TextColourForPage(page, colour);
  const std::vector<ProbeColour> blackAndWhite = {0x000000, 0xFFFFFF};
  if (unknown || colours.empty()) return blackAndWhite;
  ProbeColour probe = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    bool light = false, dark = false;
    for (std::uint32_t colour : colours) {
      const std::uint32_t channel = (colour >> shift) & 0xFF;
      light |= channel >= 160;
      dark |= channel <= 96;
      if (channel > 96 && channel < 160) light = dark = true;
    }
    if (light && dark) return blackAndWhite;
    if (dark) probe |= ProbeColour{0xFF} << shift;
  }
  return {probe};
}

// The MCUs the marks can change: each band drawn on rows of each probe colour, an MCU where a
// drawing changed a pixel, and the MCUs around it as a margin.
bool ProbeMarks(PageWatermarker& watermarker, const WatermarkJob& job, const std::vector<ProbeColour>& colours,
                std::uint32_t width, std::uint32_t height, std::uint32_t bandRows, int resolution, const McuGrid& grid,
                std::vector<std::uint8_t>& reach, std::string& error) {
  std::vector<std::uint8_t> found(std::size_t{grid.across} * grid.down, 0);
  std::vector<OwnedBitmap> probes(colours.size());
  for (std::uint32_t top = 0; top < height; top += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - top);
    for (std::size_t p = 0; p < colours.size(); ++p) {
      OwnedBitmap& probe = probes[p];
      if (!probe || probe->height != rows) {
        probe.reset(NewBitmap(width, rows, Bgr24, resolution));
        if (!probe) {
          error = "out of memory for a band of " + std::to_string(rows) + " rows";
          return false;
        }
        WriteLock lock(*probe);
        if (lock.rows() == nullptr) {
          error = "the band's rows cannot be written";
          return false;
        }
        for (std::uint32_t y = 0; y < rows; ++y) {
          std::uint8_t* row = lock.rows() + std::size_t{y} * probe->stride;
          for (std::uint32_t x = 0; x < width; ++x) {
            row[x * 3] = static_cast<std::uint8_t>(colours[p]);
            row[x * 3 + 1] = static_cast<std::uint8_t>(colours[p] >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(colours[p] >> 16);
          }
        }
      }
      // What lies off the page is said by the first probe's drawing only.
      watermarker.SayOffPage(p == 0);
      OwnedBitmap drawn = watermarker.DrawBand(*probe, top, width, height, job.input, job.output, error);
      watermarker.SayOffPage(false);
      if (!drawn) return false;
      ReadLock lock(*drawn);
      if (lock.rows() == nullptr) {
        error = "the drawn band cannot be read";
        return false;
      }
      MarkChanged(lock.rows(), drawn->stride, colours[p], width, rows, top, grid, found);
    }
  }
  reach.assign(found.size(), 0);
  for (std::uint32_t row = 0; row < grid.down; ++row)
    for (std::uint32_t column = 0; column < grid.across; ++column) {
      if (!found[std::size_t{row} * grid.across + column]) continue;
      for (std::uint32_t y = row > 0 ? row - 1 : 0; y <= std::min(grid.down - 1, row + 1); ++y)
        for (std::uint32_t x = column > 0 ? column - 1 : 0; x <= std::min(grid.across - 1, column + 1); ++x)
          reach[std::size_t{y} * grid.across + x] = 1;
    }
  return true;
}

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
  const McuGrid grid{copy.mcuWidth(), copy.mcuHeight(), (width + copy.mcuWidth() - 1) / copy.mcuWidth(),
                     (height + copy.mcuHeight() - 1) / copy.mcuHeight()};
  // While the blocks are read: where the marks can reach.
  start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> reach;
  const bool probed = ProbeMarks(watermarker, job, ProbeColours(options, metadata), width, height, bandRows, resolution, grid,
                                 reach, error);
  // The page's drawing below says nothing more of what lies off the page.
  struct SayingAgain {
    PageWatermarker& watermarker;
    ~SayingAgain() { watermarker.SayOffPage(true); }
  } sayingAgain{watermarker};
  if (!probed) return failed(error);
  times.drawMs += MillisecondsSince(start);
  // The time the blocks' reading takes beyond the probe counts as reading.
  start = std::chrono::steady_clock::now();
  const codecs::DecodeStatus blocksRead = reading.Join();
  times.readMs += MillisecondsSince(start);
  if (blocksRead != codecs::DecodeStatus::Ok) return failed(codecs::DescribeStatus(blocksRead));

  // Each band the marks reach: its columns decoded from the blocks, drawn, and compared.
  OwnedBitmap band;
  for (std::uint32_t top = 0; top < height; top += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - top);
    std::uint32_t first = grid.across, last = 0;
    for (std::uint32_t row = top / grid.height; row < (top + rows + grid.height - 1) / grid.height; ++row)
      for (std::uint32_t column = 0; column < grid.across; ++column)
        if (reach[std::size_t{row} * grid.across + column]) {
          first = std::min(first, column);
          last = std::max(last, column);
        }
    if (first == grid.across) continue;
    const std::uint32_t left = first * grid.width;
    const std::uint32_t right = std::min(width, (last + 1) * grid.width);
    if (!band || band->height != rows) band.reset(NewBitmap(width, rows, Bgr24, resolution));
    if (!band) return failed("out of memory for a band of " + std::to_string(rows) + " rows");
    start = std::chrono::steady_clock::now();
    codecs::DecodeStatus decoded = codecs::DecodeStatus::OutOfMemory;
    {
      WriteLock lock(*band);
      if (lock.rows() != nullptr)
        decoded = copy.DecodeRegion(left, top, right - left, rows, lock.rows() + std::size_t{left} * 3, band->stride);
    }
    times.readMs += MillisecondsSince(start);
    if (decoded != codecs::DecodeStatus::Ok) return failed(codecs::DescribeStatus(decoded));
    start = std::chrono::steady_clock::now();
    OwnedBitmap drawn = watermarker.DrawBand(*band, top, width, height, job.input, job.output, error);
    times.drawMs += MillisecondsSince(start);
    if (!drawn) return failed(error);
    start = std::chrono::steady_clock::now();
    codecs::EncodeStatus replaced = codecs::EncodeStatus::OutOfMemory;
    {
      ReadLock before(*band);
      ReadLock after(*drawn);
      if (before.rows() != nullptr && after.rows() != nullptr)
        replaced = copy.ReplaceColumns(before.rows(), band->stride, after.rows(), drawn->stride, top, rows, left, right);
    }
    times.writeMs += MillisecondsSince(start);
    if (replaced == codecs::EncodeStatus::InvalidArgument && grey) {
      // The page must become colour: the whole-page way writes it so.
      whyNot_ = "the watermark puts colour on its grey page";
      copy_.reset();
      WholePage whole;
      return whole.Run(input, preparation);
    }
    if (replaced != codecs::EncodeStatus::Ok) return failed(codecs::DescribeStatus(replaced));
  }

  start = std::chrono::steady_clock::now();
  // The metadata as every JPEG the command writes carries it (--strip and --keep included).
  PageWriteOptions write = WriteOptionsOf(options);
  write.format = "jpeg";
  const codecs::EncodeOptions encode = EncodeOptionsFor(write);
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

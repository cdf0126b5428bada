// The JPEG encoder for large images: the rows are cut into strips of whole MCU rows, each strip is
// compressed by libjpeg-turbo on a worker thread as an image of its own, and the strips' entropy-coded
// segments are joined, in order and separated by RST0..RST7, after one set of headers whose DRI makes
// each strip one restart interval. The Huffman and quantisation tables are the fixed standard ones
// for every strip, and DC prediction restarts at each marker, so the scan decodes to the coefficients
// the serial encoder writes. The bytes do not depend on the number of threads.
#include "host/codecs/parallel_jpeg.h"

#include <jerror.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "host/codecs/ordered_parallel_work.h"

namespace qel::codecs::detail {
namespace {

constexpr std::uint64_t kStripPixels = 512 * 1024;
constexpr std::uint64_t kParallelPixels = 2'000'000;
constexpr std::uint32_t kMaxRestartInterval = 65535;  // DRI holds 16 bits
constexpr JOCTET kStartOfScan = 0xDA;
constexpr JOCTET kEndOfImage = 0xD9;

struct StripPlan {
  std::uint32_t stripRows = 0;  // a multiple of the MCU height
  std::uint32_t stripCount = 0;
  std::uint32_t restartInterval = 0;  // MCUs in a whole strip
};

StripPlan PlanStrips(const ImageView& image, JpegChroma chroma, std::uint32_t mcuRowsPerStrip) {
  const std::uint32_t mcuSize = JpegMcuSize(chroma);
  const std::uint32_t mcusPerRow = (image.width + mcuSize - 1) / mcuSize;
  const std::uint32_t mcuRows = (image.height + mcuSize - 1) / mcuSize;
  if (mcuRowsPerStrip == 0)
    mcuRowsPerStrip = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, kStripPixels / (static_cast<std::uint64_t>(image.width) * mcuSize)));
  mcuRowsPerStrip = std::min({mcuRowsPerStrip, mcuRows, std::max(1u, kMaxRestartInterval / mcusPerRow)});
  StripPlan plan;
  plan.stripRows = mcuRowsPerStrip * mcuSize;
  plan.stripCount = (image.height + plan.stripRows - 1) / plan.stripRows;
  plan.restartInterval = mcuRowsPerStrip * mcusPerRow;
  return plan;
}

struct StripResult {
  std::vector<JOCTET> bytes;  // libjpeg's output for the strip, a JPEG file of its own
  std::size_t dataBegin = 0;  // the entropy-coded segment, between the SOS header and EOI
  std::size_t dataEnd = 0;
  EncodeStatus status = EncodeStatus::EncoderFailed;
};

// A destination that writes into a StripResult's bytes, doubling them as they fill.
struct StripDestination {
  jpeg_destination_mgr manager;
  std::vector<JOCTET>* bytes;
  JpegError* error;
};

void InitStripDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<StripDestination*>(info->dest);
  destination->manager.next_output_byte = destination->bytes->data();
  destination->manager.free_in_buffer = destination->bytes->size();
}

boolean GrowStripDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<StripDestination*>(info->dest);
  const std::size_t used = destination->bytes->size();  // called when the buffer is full
  bool grown = true;
  try {
    destination->bytes->resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) {
    destination->error->outOfMemory = true;
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
  destination->manager.next_output_byte = destination->bytes->data() + used;
  destination->manager.free_in_buffer = destination->bytes->size() - used;
  return TRUE;
}

void TermStripDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<StripDestination*>(info->dest);
  destination->bytes->resize(destination->bytes->size() - destination->manager.free_in_buffer);
}

// Finds the entropy-coded segment of a strip's file and, for the first strip, writes the whole
// image's height into its frame header. False when the file is not laid out as libjpeg writes it.
bool FindSegment(StripResult& result, bool first, std::uint32_t imageHeight) {
  std::vector<JOCTET>& bytes = result.bytes;
  const std::size_t size = bytes.size();
  if (size < 8 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF || bytes[size - 1] != kEndOfImage)
    return false;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > size - 2 || bytes[at] != 0xFF) return false;
    const JOCTET marker = bytes[at + 1];
    const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > size - 2) return false;
    if (first && marker >= 0xC0 && marker <= 0xC2) {  // SOF0..SOF2: P, Y (2 bytes), X, ...
      if (length < 8) return false;
      bytes[at + 5] = static_cast<JOCTET>(imageHeight >> 8);
      bytes[at + 6] = static_cast<JOCTET>(imageHeight & 0xFF);
    }
    at += 2 + length;
    if (marker == kStartOfScan) break;
  }
  result.dataBegin = at;
  result.dataEnd = size - 2;
  return true;
}

// One worker's libjpeg compressor, reused from strip to strip.
class StripCompressor {
 public:
  StripCompressor(const ImageView& image, const MetadataToWrite& metadata, const JpegSettings& settings,
                  const StripPlan& plan)
      : image_(image), metadata_(metadata), settings_(settings), plan_(plan) {
    info_ = {};
    error_ = {};
    InstallJpegError(info_, error_);
    destination_ = {};
    destination_.manager.init_destination = InitStripDestination;
    destination_.manager.empty_output_buffer = GrowStripDestination;
    destination_.manager.term_destination = TermStripDestination;
    destination_.error = &error_;
  }
  ~StripCompressor() { jpeg_destroy_compress(&info_); }
  StripCompressor(const StripCompressor&) = delete;
  StripCompressor& operator=(const StripCompressor&) = delete;

  // May throw std::bad_alloc.
  void Compress(std::uint32_t index, StripResult& result) {
    const std::uint32_t firstRow = index * plan_.stripRows;
    const std::uint32_t rowCount = std::min(plan_.stripRows, image_.height - firstRow);
    // About what a noisy strip takes at high quality; the destination grows should it need more.
    result.bytes.resize(static_cast<std::size_t>(image_.width) * rowCount + 1024 +
                        (index == 0 ? metadata_.exif.size() + metadata_.xmp.size() + metadata_.icc.size() + metadata_.iptc.size() : 0));
    destination_.bytes = &result.bytes;
    error_.outOfMemory = false;
    if (!Run(index, firstRow, rowCount)) {
      result.status = StatusOfJpegError(error_);
      jpeg_abort_compress(&info_);
      return;
    }
    result.status = FindSegment(result, index == 0, image_.height) ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
  }

 private:
  // libjpeg's errors land here; the frame holds no destructors.
  bool Run(std::uint32_t index, std::uint32_t firstRow, std::uint32_t rowCount) {
    if (setjmp(error_.jump)) return false;
    if (!created_) {
      jpeg_create_compress(&info_);
      created_ = true;
    }
    info_.dest = &destination_.manager;
    ConfigureJpegCompressor(info_, image_, rowCount, settings_, metadata_);
    info_.restart_interval = plan_.restartInterval;
    if (index == 0) {
      jpeg_start_compress(&info_, TRUE);
      WriteJpegMetadataMarkers(info_, metadata_, scratch_);
    } else {
      // Only the entropy-coded segment is kept: leave out what the first strip already wrote.
      info_.write_JFIF_header = FALSE;
      jpeg_suppress_tables(&info_, TRUE);
      jpeg_start_compress(&info_, FALSE);
    }
    WriteJpegRows(info_, image_, firstRow);
    jpeg_finish_compress(&info_);
    return true;
  }

  const ImageView& image_;
  const MetadataToWrite& metadata_;
  const JpegSettings& settings_;
  const StripPlan& plan_;
  jpeg_compress_struct info_;
  JpegError error_;
  StripDestination destination_;
  std::vector<JOCTET> scratch_;
  bool created_ = false;
};

bool WriteStrip(const StripResult& result, std::uint32_t index, std::FILE* file) {
  std::size_t begin = result.dataBegin;
  if (index == 0) {
    begin = 0;  // the headers too
  } else {
    const JOCTET restart[2] = {0xFF, static_cast<JOCTET>(JPEG_RST0 + (index - 1) % 8)};
    if (std::fwrite(restart, 1, 2, file) != 2) return false;
  }
  const std::size_t length = result.dataEnd - begin;
  return std::fwrite(result.bytes.data() + begin, 1, length, file) == length;
}

}  // namespace

bool JpegParallelPays(const ImageView& image, unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return threads > 1 && static_cast<std::uint64_t>(image.width) * image.height >= kParallelPixels;
}

EncodeStatus EncodeJpegParallel(const ImageView& image, const MetadataToWrite& metadata, const JpegSettings& settings,
                                unsigned threads, std::uint32_t mcuRowsPerStrip, std::FILE* file) {
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return EncodeStatus::TooLarge;
  const StripPlan plan = PlanStrips(image, settings.chroma, mcuRowsPerStrip);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, plan.stripCount);

  EncodeStatus status = EncodeStatus::Ok;
  const OrderedWorkOutcome outcome = RunOrderedWork<StripResult>(
      plan.stripCount, threads, threads * 2,  // strips compressed ahead of the writer, at most
      [&] { return StripCompressor(image, metadata, settings, plan); },
      [](StripCompressor& compressor, std::uint32_t index, StripResult& result) { compressor.Compress(index, result); },
      [&](std::uint32_t index, const StripResult& result) {
        status = result.status;
        if (status == EncodeStatus::Ok && !WriteStrip(result, index, file)) status = EncodeStatus::WriteFailed;
        return status == EncodeStatus::Ok;
      });
  if (outcome == OrderedWorkOutcome::OutOfMemory) return EncodeStatus::OutOfMemory;
  if (status != EncodeStatus::Ok) return status;
  const JOCTET end[2] = {0xFF, kEndOfImage};
  return std::fwrite(end, 1, 2, file) == 2 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
}

}  // namespace qel::codecs::detail

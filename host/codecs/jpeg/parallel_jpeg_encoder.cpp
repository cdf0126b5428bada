// The JPEG encoder for large images: the rows are cut into strips of whole MCU rows, each strip is
// compressed by libjpeg-turbo on a worker thread as an image of its own, and the strips' entropy-coded
// segments are joined, in order and separated by RST0..RST7, after one set of headers whose DRI makes
// each strip one restart interval. The Huffman and quantisation tables are the fixed standard ones
// for every strip, and DC prediction restarts at each marker, so the scan decodes to the coefficients
// the serial encoder writes. The bytes do not depend on the number of threads.
#include "host/codecs/jpeg/parallel_jpeg.h"

#include <jerror.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "host/codecs/common/ordered_parallel_work.h"
#include "host/codecs/jpeg/jpeg_strips.h"

namespace qel::codecs::detail {
namespace {

constexpr std::uint64_t kParallelPixels = 2'000'000;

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
  const JOCTET end[2] = {0xFF, kJpegEndOfImage};
  return std::fwrite(end, 1, 2, file) == 2 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
}

}  // namespace qel::codecs::detail

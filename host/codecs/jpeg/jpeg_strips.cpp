// Planning, destinations, segments and writing of the parallel JPEG encoder's strips.
#include "host/codecs/jpeg/jpeg_strips.h"

#include <jerror.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "host/win/memory_budget.h"

namespace qel::codecs::detail {
namespace {

// Carries a strip from planning to the output file. PlanStrips fixes the strip height first; while
// libjpeg compresses a strip, the three destination callbacks keep its growing byte vector and the
// manager's pointers in step; FindSegment then marks the bytes that WriteStrip copies out, which
// must happen in index order. Strip buffers are recycled through one process-wide list, guarded by
// a mutex.
constexpr std::uint64_t kStripPixels = 512 * 1024;
constexpr std::uint32_t kMaxRestartInterval = 65535;  // DRI holds 16 bits
constexpr JOCTET kStartOfScan = 0xDA;

// About two strips per core of 3 bytes a pixel, the rows and the compressed bytes of a page the
// size of an A4 scan at 300 dpi.
constexpr std::size_t kKeptStripBytes = std::size_t{48} << 20;
constexpr std::size_t kKeptStripBuffers = 64;

std::mutex keptStripsMutex;
std::vector<StripBytes> keptStrips;  // guarded by keptStripsMutex
// Sum of the capacities, not the sizes, of the buffers in keptStrips; changes only together with
// the list.
std::size_t keptStripBytes = 0;

}  // namespace

StripBytes TakeStripBuffer(std::size_t bytes) {
  std::lock_guard hold(keptStripsMutex);
  // The smallest that holds bytes: a page of narrower rows uses what a wider one left.
  auto best = keptStrips.end();
  for (auto it = keptStrips.begin(); it != keptStrips.end(); ++it)
    if (it->capacity() >= bytes && (best == keptStrips.end() || it->capacity() < best->capacity())) best = it;
  if (best == keptStrips.end()) return StripBytes();
  StripBytes buffer = std::move(*best);
  *best = std::move(keptStrips.back());
  // Order in the list carries no meaning, so the last buffer fills the gap and nothing else has to
  // shift.
  keptStrips.pop_back();
  keptStripBytes -= buffer.capacity();
  buffer.clear();
  return buffer;
}

void KeepStripBuffer(StripBytes&& buffer) {
  const std::size_t bytes = buffer.capacity();
  if (bytes == 0) return;
  // Takes ownership even when the buffer is then turned down. Declared before the lock, so a
  // rejected buffer is freed after the mutex is released.
  StripBytes given = std::move(buffer);
  if (qel::memory::Limit() != 0) return;
  std::lock_guard hold(keptStripsMutex);
  if (keptStrips.size() >= kKeptStripBuffers || keptStripBytes + bytes > kKeptStripBytes) return;
  try {
    keptStrips.push_back(std::move(given));
  } catch (const std::bad_alloc&) {
    return;
  }
  // Counted only once push_back has succeeded, so a failed one leaves the total right.
  keptStripBytes += bytes;
}

void ReleaseStripBuffers() {
  // Outlives the lock below, so the memory is freed with the mutex already released.
  std::vector<StripBytes> released;
  std::lock_guard hold(keptStripsMutex);
  released.swap(keptStrips);
  keptStripBytes = 0;
}

StripPlan PlanStrips(const ImageView& image, JpegChroma chroma, std::uint32_t mcuRowsPerStrip) {
  const std::uint32_t mcuWidth = JpegMcuWidth(chroma);
  const std::uint32_t mcuSize = JpegMcuHeight(chroma);
  const std::uint32_t mcusPerRow = (image.width + mcuWidth - 1) / mcuWidth;
  const std::uint32_t mcuRows = (image.height + mcuSize - 1) / mcuSize;
  if (mcuRowsPerStrip == 0)
    mcuRowsPerStrip = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, kStripPixels / (static_cast<std::uint64_t>(image.width) * mcuSize)));
  // The interval must fit DRI, hence the last bound. With 16x16 MCUs, 4000x3000 pixels give 250
  // MCUs a row and 524288 / 64000 = 8 MCU rows: strips of 128 rows, 24 of them, interval 2000.
  mcuRowsPerStrip = std::min({mcuRowsPerStrip, mcuRows, std::max(1u, kMaxRestartInterval / mcusPerRow)});
  StripPlan plan;
  plan.stripRows = mcuRowsPerStrip * mcuSize;
  plan.stripCount = (image.height + plan.stripRows - 1) / plan.stripRows;
  plan.restartInterval = mcuRowsPerStrip * mcusPerRow;
  return plan;
}

void InitStripDestination(j_compress_ptr info) {
  // The cast holds because manager is the first member of StripDestination.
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
  // Raised outside the handler: ERREXIT longjmps, which must not jump out of a catch block.
  if (!grown) {
    destination->error->outOfMemory = true;
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
  // resize may have moved the storage, so the pointer is taken afresh, past the bytes already
  // written.
  destination->manager.next_output_byte = destination->bytes->data() + used;
  destination->manager.free_in_buffer = destination->bytes->size() - used;
  return TRUE;
}

void TermStripDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<StripDestination*>(info->dest);
  // Cuts the unused tail, so that the vector ends with EOI as FindSegment expects: 1000 bytes with
  // 300 free become 700.
  destination->bytes->resize(destination->bytes->size() - destination->manager.free_in_buffer);
}

bool FindSegment(StripResult& result, bool first, std::uint32_t imageHeight) {
  StripBytes& bytes = result.bytes;
  const std::size_t size = bytes.size();
  if (size < 8 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF || bytes[size - 1] != kJpegEndOfImage)
    return false;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > size - 2 || bytes[at] != 0xFF) return false;
    const JOCTET marker = bytes[at + 1];
    const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    // A segment's length counts its own two bytes but not the marker's, and no segment may run
    // into the EOI.
    if (length < 2 || at + 2 + length > size - 2) return false;
    if (first && marker >= 0xC0 && marker <= 0xC2) {  // SOF0..SOF2: P, Y (2 bytes), X, ...
      if (length < 8) return false;
      // The strip was compressed with only its own row count as height. Big-endian: 3000 is stored
      // as 0x0B, 0xB8.
      bytes[at + 5] = static_cast<JOCTET>(imageHeight >> 8);
      bytes[at + 6] = static_cast<JOCTET>(imageHeight & 0xFF);
    }
    at += 2 + length;
    // What follows the SOS header is entropy-coded data without a length, so the walk ends here.
    if (marker == kStartOfScan) break;
  }
  result.dataBegin = at;
  result.dataEnd = size - 2;
  return true;
}

bool WriteStrip(const StripResult& result, std::uint32_t index, std::FILE* file) {
  std::size_t begin = result.dataBegin;
  if (index == 0) {
    begin = 0;  // the headers too
  } else {
    // Strip 1 follows RST0, strip 8 RST7, and strip 9 RST0 again.
    const JOCTET restart[2] = {0xFF, static_cast<JOCTET>(JPEG_RST0 + (index - 1) % 8)};
    if (std::fwrite(restart, 1, 2, file) != 2) return false;
  }
  // Stops short of the strip's own EOI; the caller writes a single one after the last strip.
  const std::size_t length = result.dataEnd - begin;
  return std::fwrite(result.bytes.data() + begin, 1, length, file) == length;
}


}  // namespace qel::codecs::detail

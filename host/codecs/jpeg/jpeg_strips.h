// The strips of the parallel JPEG encoder: the rows cut into strips of whole MCU rows, each strip
// compressed by libjpeg-turbo as an image of its own, its entropy-coded segment found and written
// after an RST marker. Shared by the whole-image encoder and the row-by-row writer, so that both
// write the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "host/codecs/jpeg/jpeg_compressor.h"

namespace qel::codecs::detail {

inline constexpr JOCTET kJpegEndOfImage = 0xD9;

struct StripPlan {
  std::uint32_t stripRows = 0;  // a multiple of the MCU height
  std::uint32_t stripCount = 0;
  std::uint32_t restartInterval = 0;  // MCUs in a whole strip
};

// mcuRowsPerStrip 0 picks about 512 Ki pixels per strip.
StripPlan PlanStrips(const ImageView& image, JpegChroma chroma, std::uint32_t mcuRowsPerStrip);

// An allocator whose resize leaves new bytes as they come rather than zeroing them: libjpeg
// writes every byte of a strip's buffer that is kept.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using StripBytes = std::vector<JOCTET, UnclearedAllocator<JOCTET>>;

// Strip buffers (rows waiting to be compressed, compressed strips) kept from strip to strip and
// from page to page: a fresh buffer of a strip's size is mapped anew and faults in every page on
// first write, a kept one is already in memory. Its bytes are left as they are: every byte used is
// written before it is read. At most a few pages' worth of strips is kept, and nothing while a
// memory limit is set.
// A kept buffer that holds bytes without growing, emptied; or a new, empty one.
StripBytes TakeStripBuffer(std::size_t bytes);
void KeepStripBuffer(StripBytes&& buffer);
// Makes buffer bytes long: in its own storage when that holds them, else in a kept buffer's.
inline void SizeStripBuffer(StripBytes& buffer, std::size_t bytes) {
  if (buffer.capacity() < bytes) buffer = TakeStripBuffer(bytes);
  buffer.resize(bytes);
}
// Copies count packed rows of rowBytes into target from rows stride bytes apart, in one piece when
// they lie back to back.
inline void CopyPackedRows(std::uint8_t* target, std::size_t rowBytes, const std::uint8_t* rows,
                           std::size_t stride, std::uint32_t count) {
  if (stride == rowBytes) {
    std::memcpy(target, rows, std::size_t{count} * rowBytes);
    return;
  }
  for (std::uint32_t r = 0; r < count; ++r)
    std::memcpy(target + std::size_t{r} * rowBytes, rows + std::size_t{r} * stride, rowBytes);
}

// The last of the spare buffers taken out, or an empty one when there is none.
inline StripBytes TakeSpare(std::vector<StripBytes>& spares) {
  if (spares.empty()) return StripBytes();
  StripBytes spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

// Gives every kept strip buffer back to the system.
void ReleaseStripBuffers();

struct StripResult {
  StripBytes bytes;  // libjpeg's output for the strip, a JPEG file of its own
  std::size_t dataBegin = 0;  // the entropy-coded segment, between the SOS header and EOI
  std::size_t dataEnd = 0;
  EncodeStatus status = EncodeStatus::EncoderFailed;
};

// A destination that writes into a StripResult's bytes, doubling them as they fill.
struct StripDestination {
  jpeg_destination_mgr manager;
  StripBytes* bytes;
  JpegError* error;
};
void InitStripDestination(j_compress_ptr info);
boolean GrowStripDestination(j_compress_ptr info);
void TermStripDestination(j_compress_ptr info);

// Finds the entropy-coded segment of a strip's file and, for the first strip, writes the whole
// image's height into its frame header. False when the file is not laid out as libjpeg writes it.
bool FindSegment(StripResult& result, bool first, std::uint32_t imageHeight);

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

  // May throw std::bad_alloc. The view's pixels hold the image's rows from bufferTop on; or, when
  // stripRows is given, the strip's own rows start there, the view's stride apart.
  void Compress(std::uint32_t index, StripResult& result, std::uint32_t bufferTop = 0,
                const std::uint8_t* stripRows = nullptr) {
    const std::uint32_t firstRow = index * plan_.stripRows;
    ImageView source = image_;
    if (stripRows != nullptr) {
      source.pixels = stripRows;
      bufferTop = firstRow;
    }
    const std::uint32_t rowCount = std::min(plan_.stripRows, image_.height - firstRow);
    // About what a noisy strip takes at high quality; the destination grows should it need more.
    const std::size_t expected = static_cast<std::size_t>(image_.width) * rowCount + 1024 +
        (index == 0 ? metadata_.exif.size() + metadata_.xmp.size() + metadata_.icc.size() + metadata_.iptc.size() : 0);
    SizeStripBuffer(result.bytes, expected);
    destination_.bytes = &result.bytes;
    error_.outOfMemory = false;
    if (!Run(index, firstRow, rowCount, source, bufferTop)) {
      result.status = StatusOfJpegError(error_);
      jpeg_abort_compress(&info_);
      return;
    }
    result.status = FindSegment(result, index == 0, image_.height) ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
  }

 private:
  // libjpeg's errors land here; the frame holds no destructors.
  bool Run(std::uint32_t index, std::uint32_t firstRow, std::uint32_t rowCount, const ImageView& source,
           std::uint32_t bufferTop) {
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
    WriteJpegRows(info_, source, firstRow - bufferTop);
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

// Writes a strip: the first with the headers, the others after their RST marker.
bool WriteStrip(const StripResult& result, std::uint32_t index, std::FILE* file);

}  // namespace qel::codecs::detail

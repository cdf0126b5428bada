// The block copy's reading: the header and metadata, which files it cannot keep block by block,
// the blocks read whole on one decompressor and the rows decoded on another. Functions that call
// the library hold no destructors on their frames (errors longjmp back into them).
#include "host/codecs/jpeg/jpeg_block_copy.h"

#include <jerror.h>

#include <new>

#include "host/codecs/common/unsupported_variant.h"
#include "host/codecs/jpeg/jpeg_block_state.h"

namespace qel::codecs {
namespace {

// Two independent readings of one path live in the shared State: blocks, whose header Open reads
// and whose coefficients ReadBlocks fetches later, and rows, which ReadRows opens at its first
// call. Since the two share no library object, the blocks can be read on one thread while rows are
// decoded on another. ReadBlocks runs the library once under a started/finished handshake and
// gives later callers the stored status. Rows come strictly in order, top to bottom, and
// FinishRows accepts the file after the last one has been taken.
bool OpenReading(const std::string& path, JpegFileReading& reading, DecodeStatus& status) {
  status = detail::OpenImageFile(path, reading.file);
  if (status != DecodeStatus::Ok) return false;
  reading.bytes = std::make_unique<detail::ByteSource>(reading.file);
  detail::PrepareJpegReading(reading.info, reading.error, reading.source, *reading.bytes, reading.input.data());
  return true;
}

// Reads the header of the blocks' decompressor, with the markers kept. False with variant set for
// a file the library was not built to read, or with status for a damaged one.
bool ReadBlocksHeader(JpegFileReading& reading, std::string& variant, DecodeStatus& status) {
  // Must be set before the first library call, as an error in the calls below lands here with the
  // message code still in the manager. The variant text stays empty for plain damage.
  if (setjmp(reading.error.jump)) {
    variant = detail::JpegVariantOf(reading.error.manager);
    status = reading.error.manager.msg_code == JERR_OUT_OF_MEMORY ? DecodeStatus::OutOfMemory : DecodeStatus::Corrupt;
    return false;
  }
  jpeg_create_decompress(&reading.info);
  reading.created = true;
  reading.info.src = &reading.source.manager;
  // Markers have to be asked for before jpeg_read_header, which otherwise skips over them. The
  // limit 0xFFFF is more than a marker's 16-bit length field can describe, so comments are kept
  // whole.
  detail::SaveJpegMetadataMarkers(reading.info);
  jpeg_save_markers(&reading.info, JPEG_COM, 0xFFFF);
  jpeg_read_header(&reading.info, TRUE);
  // Running out of bytes is recorded in a flag and need not raise an error, so a normal return
  // from the library is not enough. variant stays empty on this path.
  if (reading.error.truncated) {
    status = DecodeStatus::Corrupt;
    return false;
  }
  return true;
}

// The status is set to Corrupt up front so that a jump needs no further work. It still says
// Corrupt when true is returned, so it has meaning for the caller after false alone.
bool StartRows(JpegFileReading& reading, DecodeStatus& status) {
  status = DecodeStatus::Corrupt;
  if (setjmp(reading.error.jump)) return false;
  jpeg_create_decompress(&reading.info);
  reading.created = true;
  reading.info.src = &reading.source.manager;
  jpeg_read_header(&reading.info, TRUE);
  if (reading.error.truncated) return false;
  // The output format has to be chosen between the header and jpeg_start_decompress, which fixes
  // the output size and component count from it.
  detail::SetJpegOutput(reading.info);
  jpeg_start_decompress(&reading.info);
  return reading.info.output_components == 3;
}

// Why the file's blocks cannot be written back as they are, or empty.
std::string ReasonAgainst(const jpeg_decompress_struct& info, const ImageMetadata& metadata) {
  if (info.data_precision != 8) return "it has 12-bit samples";
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
    return "its CMYK colours are converted to sRGB";
  // The component count and the colour space must agree: three components marked JCS_RGB, for
  // example, satisfy neither test and are refused.
  const bool colour = info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr;
  const bool grey = info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
  if (!colour && !grey) return "its colours are stored as RGB, not YCbCr";
  // A profile rules out grey files but not YCbCr ones.
  if (grey && !metadata.icc.empty()) return "its grey is converted through its profile into sRGB";
#ifndef C_ARITH_CODING_SUPPORTED
  if (info.arith_code) return "it uses arithmetic coding, which the JPEG library cannot write";
#endif
  // Relies on Open having taken the orientation from the EXIF data before this call.
  if (metadata.orientation != 1) return "its EXIF orientation turns the pixels";
  return {};
}

// The arrays returned belong to the decompressor, so it must be neither finished nor destroyed
// while the coefficients are in use.
bool ReadAllBlocks(JpegFileReading& reading, jvirt_barray_ptr*& coefficients, DecodeStatus& status) {
  if (setjmp(reading.error.jump)) {
    status = reading.error.manager.msg_code == JERR_OUT_OF_MEMORY ? DecodeStatus::OutOfMemory : DecodeStatus::Corrupt;
    return false;
  }
  coefficients = jpeg_read_coefficients(&reading.info);
  status = reading.error.truncated || coefficients == nullptr ? DecodeStatus::Corrupt : DecodeStatus::Ok;
  return status == DecodeStatus::Ok;
}

bool ReadSomeRows(JpegFileReading& reading, std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
  if (setjmp(reading.error.jump)) return false;
  std::uint32_t done = 0;
  // Asks for at most four rows at a time and advances by what was delivered: 10 rows may go as 4,
  // 4 and 2, and a short delivery makes the next request start at the first row still unfilled.
  while (done < count) {
    JSAMPROW pointers[4];
    JDIMENSION asked = 0;
    for (; asked < 4 && done + asked < count; ++asked) pointers[asked] = rows + std::size_t{done + asked} * stride;
    const JDIMENSION got = jpeg_read_scanlines(&reading.info, pointers, asked);
    // No progress would otherwise repeat the same request forever.
    if (got == 0 || reading.error.truncated) return false;
    done += got;
  }
  return true;
}

// The library reads on to the end-of-image marker here, so a file cut after its last row is still
// noticed through the truncated flag.
bool FinishReading(JpegFileReading& reading) {
  if (setjmp(reading.error.jump)) return false;
  jpeg_finish_decompress(&reading.info);
  return !reading.error.truncated;
}

}  // namespace

JpegBlockCopy::JpegBlockCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, because unique_ptr needs that to delete it.
JpegBlockCopy::~JpegBlockCopy() = default;

std::unique_ptr<JpegBlockCopy> JpegBlockCopy::Open(const std::string& path, std::string& reason,
                                                   DecodeStatus& status) {
  reason.clear();
  try {
    auto state = std::make_unique<State>();
    if (!OpenReading(path, state->blocks, status)) return nullptr;
    std::string variant;
    if (!ReadBlocksHeader(state->blocks, variant, status)) {
      // A file the library cannot read goes the usual way, which says so; so does a damaged one.
      reason = variant.empty() ? "it cannot be read as a JPEG" : "it has " + variant;
      // Replaces the failure status from the header: null with a reason counts as a refusal, not
      // an error.
      status = DecodeStatus::Ok;
      return nullptr;
    }
    jpeg_decompress_struct& info = state->blocks.info;
    detail::ReadJpegMetadata(&info, state->metadata);
    state->metadata.storedColour = detail::JpegStoredColour(info);
    if (!state->metadata.exif.empty()) {
      state->metadata.orientation = ReadExifOrientation(state->metadata.exif);
      // The EXIF resolution is consulted when either density is still missing, so a complete pair
      // already found is kept.
      if (state->metadata.dpiX <= 0 || state->metadata.dpiY <= 0)
        ReadExifResolution(state->metadata.exif, state->metadata.dpiX, state->metadata.dpiY);
    }
    reason = ReasonAgainst(info, state->metadata);
    if (!reason.empty()) return nullptr;
    state->metadata.orientation = 1;
    state->width = info.image_width;
    state->height = info.image_height;
    // A block is 8 samples wide, and the largest sampling factor says how many fit across an MCU:
    // factors 2 and 1 give an MCU of 16 by 8 pixels.
    state->mcuWidth = 8 * static_cast<std::uint32_t>(info.max_h_samp_factor);
    state->mcuHeight = 8 * static_cast<std::uint32_t>(info.max_v_samp_factor);
    detail::CaptureJpegSourceTables(info, state->tables);

    // Kept because ReadRows opens the file a second time.
    state->path = path;
    status = DecodeStatus::Ok;
    return std::unique_ptr<JpegBlockCopy>(new JpegBlockCopy(std::move(state)));
  } catch (const std::bad_alloc&) {
    status = DecodeStatus::OutOfMemory;
    return nullptr;
  }
}

std::uint32_t JpegBlockCopy::width() const { return state_->width; }
std::uint32_t JpegBlockCopy::height() const { return state_->height; }
const ImageMetadata& JpegBlockCopy::metadata() const { return state_->metadata; }
const JpegSourceTables& JpegBlockCopy::tables() const { return state_->tables; }
std::uint32_t JpegBlockCopy::mcuWidth() const { return state_->mcuWidth; }
std::uint32_t JpegBlockCopy::mcuHeight() const { return state_->mcuHeight; }
std::uint64_t JpegBlockCopy::replacedMcus() const { return state_->replaced; }
std::uint64_t JpegBlockCopy::mcuCount() const { return std::uint64_t{state_->McusAcross()} * state_->McusDown(); }

// Needs the header alone, so the memory can be estimated before ReadBlocks.
std::size_t JpegBlockCopy::BlockBytes() const {
  const jpeg_decompress_struct& info = state_->blocks.info;
  std::size_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    // Arrays are padded to whole MCUs. A luma component 13 blocks wide with factor 2 takes (13 +
    // 1) / 2 * 2 = 14 blocks across.
    const std::size_t across = (component.width_in_blocks + component.h_samp_factor - 1) /
                               component.h_samp_factor * component.h_samp_factor;
    const std::size_t down = (component.height_in_blocks + component.v_samp_factor - 1) /
                             component.v_samp_factor * component.v_samp_factor;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

DecodeStatus JpegBlockCopy::ReadBlocks() {
  State& state = *state_;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.readStarted) {
      // The predicate covers spurious wake-ups and a read that ended before the wait began.
      state.readDone.wait(lock, [&state] { return state.readFinished; });
      return state.readStatus;
    }
    state.readStarted = true;
  }
  DecodeStatus status = DecodeStatus::Corrupt;
  try {
    ReadAllBlocks(state.blocks, state.coefficients, status);
  } catch (const std::bad_alloc&) {
    // Caught here so that the finish below is still announced; an exception leaving early would
    // keep waiting threads blocked.
    status = DecodeStatus::OutOfMemory;
  }
  {
    // Setting the flag under the mutex also publishes the coefficients, which were written without
    // it, to threads that see readFinished.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.readStatus = status;
    state.readFinished = true;
  }
  state.readDone.notify_all();
  return status;
}

// Takes no lock, so calls must come from one thread at a time.
DecodeStatus JpegBlockCopy::ReadRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
  JpegFileReading& reading = state_->rows;
  try {
    // The rows' decompressor starts at the first call: a progressive file is read whole then.
    if (!reading.created) {
      DecodeStatus status = DecodeStatus::Corrupt;
      if (!OpenReading(state_->path, reading, status)) return status;
      if (!StartRows(reading, status)) return status;
      // Callers size their buffers by width() and height(), so the second reading must agree with
      // the first.
      if (reading.info.output_width != state_->width || reading.info.output_height != state_->height)
        return DecodeStatus::Corrupt;
    }
    // Subtracting avoids overflow: at row 96 of 100, a request for 8 rows exceeds the 4 left and
    // fails before rows is touched.
    if (count > reading.info.output_height - reading.info.output_scanline) return DecodeStatus::Corrupt;
    return ReadSomeRows(reading, rows, stride, count) ? DecodeStatus::Ok : DecodeStatus::Corrupt;
  } catch (const std::bad_alloc&) {
    return DecodeStatus::OutOfMemory;
  }
}

DecodeStatus JpegBlockCopy::FinishRows() {
  JpegFileReading& reading = state_->rows;
  if (!reading.created) return DecodeStatus::Ok;  // no row was read
  // Checked first because the library treats finishing with rows outstanding as an error.
  if (reading.info.output_scanline != reading.info.output_height) return DecodeStatus::Corrupt;
  return FinishReading(reading) ? DecodeStatus::Ok : DecodeStatus::Corrupt;
}

}  // namespace qel::codecs

// The block copy's replacement of drawn-on MCUs: the decoded and drawn rows are compared MCU by
// MCU, the span of changed MCUs is compressed on its own with the source's tables and sampling and
// read back as blocks, and the blocks of the changed MCUs only go into the page's. Functions that
// call the library hold no destructors on their frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/jpeg/jpeg_block_state.h"
#include "host/codecs/jpeg/jpeg_compressor.h"

#include <jerror.h>

namespace qel::codecs {
namespace {

// ReplaceColumns drives the work on one band of MCU rows, and its helpers share a page-wide array
// with one flag byte per MCU, row after row. The flags decide which columns the temporary JPEG
// spans, which pixels must be grey and which of its blocks are taken. New blocks do not reach the
// page at once: they wait in state.waiting until a later band with changes, or another caller of
// PlaceWaitingBlocks, moves them in. Bands therefore have to come in page order, with a band's
// region decoded before its replacement.
struct Span {
  // Points into the caller's drawn rows at the span's first pixel. The stride remains that of the
  // full row, so nothing is copied.
  const std::uint8_t* rows;
  std::size_t stride;
  std::uint32_t width;
  std::uint32_t height;
};

// The span's pixels compressed into memory (malloc'd by libjpeg, freed by the caller).
bool CompressSpan(jpeg_compress_struct& info, detail::JpegError& error, const Span& span,
                  const JpegSourceTables& tables, unsigned char*& bytes, unsigned long& size) {
  // bytes and size refer to the caller's variables, so a buffer the library had allocated before a
  // jump can still be freed there.
  if (setjmp(error.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &bytes, &size);
  detail::ConfigureWithSourceTables(info, span.width, span.height, tables);
  // The coefficients are read back without colour conversion, so the temporary JPEG has no use for
  // this marker.
  info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library's row type is not const, though the compressor just reads the pixels.
    JSAMPROW row = const_cast<JSAMPROW>(span.rows + std::size_t{info.next_scanline} * span.stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

// The compressed span read back as blocks, on a decompressor the caller destroys.
bool ReadSpanBlocks(jpeg_decompress_struct& info, detail::JpegReadError& error, const unsigned char* bytes,
                    unsigned long size, jvirt_barray_ptr*& coefficients) {
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, size);
  jpeg_read_header(&info, TRUE);
  // The arrays live in info's memory, so the caller must keep the decompressor until the blocks
  // have been copied.
  coefficients = jpeg_read_coefficients(&info);
  return coefficients != nullptr;
}

// The cast relies on the manager being the first member of JpegReadError. The library requires
// that error_exit does not return, hence the jump to the latest setjmp on this error.
void QuietExit(j_common_ptr info) { std::longjmp(reinterpret_cast<detail::JpegReadError*>(info->err)->jump, 1); }
// Replaces the library's default, which would print warnings to stderr.
void QuietMessage(j_common_ptr, int) {}

// Which MCUs of the rows hold a pixel that differs, mcusAcross a row of them.
void FindChanged(const std::uint8_t* decoded, std::size_t decodedStride, const std::uint8_t* drawn,
                 std::size_t drawnStride, std::uint32_t width, std::uint32_t count, std::uint32_t mcuWidth,
                 std::uint32_t mcuHeight, std::uint32_t mcusAcross, std::uint32_t firstMcu, std::uint32_t endMcu,
                 std::vector<std::uint8_t>& changed) {
  for (std::uint32_t y = 0; y < count; ++y) {
    const std::uint8_t* before = decoded + std::size_t{y} * decodedStride;
    const std::uint8_t* after = drawn + std::size_t{y} * drawnStride;
    // Rows of one MCU row share their flags: with a height of 16, rows 16 to 31 use the second
    // line of the array.
    std::uint8_t* flags = changed.data() + std::size_t{y / mcuHeight} * mcusAcross;
    for (std::uint32_t mcu = firstMcu; mcu < endMcu; ++mcu) {
      // One differing row is enough, so the remaining rows of a flagged MCU are not compared.
      if (flags[mcu]) continue;
      const std::size_t left = std::size_t{mcu} * mcuWidth * 3;
      // The last MCU is cut at the page's edge. With a width of 100 and MCUs of 16, MCU 6 compares
      // bytes 288 to 300, not 336.
      const std::size_t right = std::min<std::size_t>(std::size_t{width} * 3, left + std::size_t{mcuWidth} * 3);
      if (std::memcmp(before + left, after + left, right - left) != 0) flags[mcu] = 1;
    }
  }
}

// Looks at flagged MCUs alone, since the others keep their source blocks whatever was drawn. A
// pixel is grey when its three bytes are equal.
bool ChangedPixelsAreGrey(const std::uint8_t* drawn, std::size_t stride, std::uint32_t width, std::uint32_t count,
                          std::uint32_t mcuWidth, std::uint32_t mcuHeight, std::uint32_t mcusAcross,
                          const std::vector<std::uint8_t>& changed) {
  for (std::uint32_t y = 0; y < count; ++y) {
    const std::uint8_t* row = drawn + std::size_t{y} * stride;
    const std::uint8_t* flags = changed.data() + std::size_t{y / mcuHeight} * mcusAcross;
    for (std::uint32_t mcu = 0; mcu < mcusAcross; ++mcu) {
      if (!flags[mcu]) continue;
      const std::uint32_t end = std::min(width, (mcu + 1) * mcuWidth);
      for (std::uint32_t x = mcu * mcuWidth; x < end; ++x) {
        const std::uint8_t* pixel = row + std::size_t{x} * 3;
        if (pixel[0] != pixel[1] || pixel[1] != pixel[2]) return false;
      }
    }
  }
  return true;
}

// The blocks of the changed MCUs of rows from top on, first to last across, from the span's arrays
// into fresh, where they wait to go into the page's (the span's arrays are in memory:
// access_virt_barray only points into them).
bool TakeChangedBlocks(JpegBlockCopy::State& state, jpeg_decompress_struct& reader, detail::JpegReadError& readError,
                       jvirt_barray_ptr* spanBlocks, std::uint32_t top, std::uint32_t first, std::uint32_t last,
                       const std::vector<std::uint8_t>& changed, std::vector<JpegBlockCopy::State::NewBlock>& fresh) {
  if (setjmp(readError.jump)) return false;
  const jpeg_decompress_struct& page = state.blocks.info;
  const std::uint32_t across = state.McusAcross();
  // The number of MCU rows is recovered from the size of the flag array, which must be a whole
  // multiple of the page's MCUs across.
  const std::uint32_t down = static_cast<std::uint32_t>(changed.size() / across);
  const std::uint32_t topMcu = top / state.mcuHeight;
  for (int c = 0; c < page.num_components; ++c) {
    const jpeg_component_info& component = page.comp_info[c];
    const std::uint32_t h = static_cast<std::uint32_t>(component.h_samp_factor);
    const std::uint32_t v = static_cast<std::uint32_t>(component.v_samp_factor);
    const jpeg_component_info& spanComponent = reader.comp_info[c];
    for (std::uint32_t row = 0; row < down; ++row) {
      for (std::uint32_t j = 0; j < v; ++j) {
        // An MCU holds v block rows of this component. With topMcu 3, row 1, v 2 and j 1, the page
        // row is 9 and the span row is 3.
        const JDIMENSION pageRow = (topMcu + row) * v + j;
        const JDIMENSION spanRow = row * v + j;
        // Edge MCUs can reach past the component's real blocks: 100 rows of luma make 13 block
        // rows, while 7 MCU rows of two would make 14. Such padding is left out.
        if (pageRow >= component.height_in_blocks || spanRow >= spanComponent.height_in_blocks) continue;
        // Fetched anew for each block row, as the pointer is good just until the next access to
        // the array.
        JBLOCKROW source = reader.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&reader), spanBlocks[c],
                                                          spanRow, 1, FALSE)[0];
        for (std::uint32_t mcu = first; mcu <= last; ++mcu) {
          // The span also covers unchanged MCUs between the changed ones. Skipping them keeps
          // their source coefficients free of a second compression.
          if (!changed[std::size_t{row} * across + mcu]) continue;
          for (std::uint32_t i = 0; i < h; ++i) {
            const JDIMENSION pageColumn = mcu * h + i;
            // Span columns count from the first changed MCU: with first 5, mcu 7, h 2 and i 1,
            // page column 15 is span column 5.
            const JDIMENSION spanColumn = (mcu - first) * h + i;
            if (pageColumn >= component.width_in_blocks || spanColumn >= spanComponent.width_in_blocks) continue;
            JpegBlockCopy::State::NewBlock block;
            block.component = c;
            block.row = pageRow;
            block.column = pageColumn;
            std::memcpy(block.coefficients, source[spanColumn], sizeof(JBLOCK));
            fresh.push_back(block);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

EncodeStatus JpegBlockCopy::Replace(const std::uint8_t* decoded, std::size_t decodedStride, const std::uint8_t* drawn,
                                    std::size_t drawnStride, std::uint32_t top, std::uint32_t count) {
  return ReplaceColumns(decoded, decodedStride, drawn, drawnStride, top, count, 0, state_->width);
}

EncodeStatus JpegBlockCopy::ReplaceColumns(const std::uint8_t* decoded, std::size_t decodedStride,
                                           const std::uint8_t* drawn, std::size_t drawnStride, std::uint32_t top,
                                           std::uint32_t count, std::uint32_t left, std::uint32_t right) {
  State& state = *state_;
  // The sum is widened to 64 bits so that a huge count cannot wrap past the check. The later
  // 32-bit sum is reached only once that bound holds.
  if (count == 0 || top % state.mcuHeight != 0 || top + std::uint64_t{count} > state.height ||
      (count % state.mcuHeight != 0 && top + count != state.height))
    return EncodeStatus::InvalidArgument;
  // An empty or reversed column range is refused as well.
  if (left % state.mcuWidth != 0 || right > state.width || left >= right ||
      (right % state.mcuWidth != 0 && right != state.width))
    return EncodeStatus::InvalidArgument;
  const std::uint32_t across = state.McusAcross();
  const std::uint32_t down = (count + state.mcuHeight - 1) / state.mcuHeight;
  std::vector<std::uint8_t> changed(std::size_t{across} * down, 0);
  // The end is rounded up to take in a partial last MCU: (100 + 15) / 16 = 7, so MCU 6 is
  // compared.
  FindChanged(decoded, decodedStride, drawn, drawnStride, state.width, count, state.mcuWidth, state.mcuHeight, across,
              left / state.mcuWidth, (right + state.mcuWidth - 1) / state.mcuWidth, changed);
  // Starting first at across, one past the last MCU, marks that no change has been found.
  std::uint32_t first = across, last = 0;
  for (std::uint32_t row = 0; row < down; ++row)
    for (std::uint32_t mcu = 0; mcu < across; ++mcu)
      if (changed[std::size_t{row} * across + mcu]) {
        first = std::min(first, mcu);
        last = std::max(last, mcu);
      }
  // Nothing is compressed, ReadBlocks is not awaited, and blocks waiting from an earlier band stay
  // where they are.
  if (first == across) return EncodeStatus::Ok;
  if (state.tables.grey &&
      !ChangedPixelsAreGrey(drawn, drawnStride, state.width, count, state.mcuWidth, state.mcuHeight, across, changed))
    return EncodeStatus::InvalidArgument;

  // Starting on an MCU boundary makes the span's blocks line up with the page's. For a width of
  // 100, MCUs of 16 and changes from 2 to 6, the span runs from 32 to 100 and is 68 pixels wide.
  const std::uint32_t spanLeft = first * state.mcuWidth;
  const std::uint32_t spanRight = std::min(state.width, (last + 1) * state.mcuWidth);
  const Span span{drawn + std::size_t{spanLeft} * 3, drawnStride, spanRight - spanLeft, count};

  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  EncodeStatus status = EncodeStatus::EncoderFailed;
  {
    // Zeroed so that jpeg_destroy_compress can be called even if creation failed before anything
    // was allocated.
    jpeg_compress_struct compressor{};
    detail::JpegError error{};
    detail::InstallJpegError(compressor, error);
    bool compressed = false;
    try {
      compressed = CompressSpan(compressor, error, span, state.tables, bytes, size);
    } catch (const std::bad_alloc&) {
      // Recorded in the error so that StatusOfJpegError can report it like a library failure.
      error.outOfMemory = true;
    }
    if (!compressed) status = detail::StatusOfJpegError(error);
    jpeg_destroy_compress(&compressor);
    if (!compressed) {
      std::free(bytes);
      return status;
    }
  }
  // Awaited after the compression, which needs no page blocks and can overlap with a read on
  // another thread. From here on the page's arrays are required.
  if (ReadBlocks() != DecodeStatus::Ok) {
    std::free(bytes);
    return EncodeStatus::EncoderFailed;
  }

  jpeg_decompress_struct reader{};
  detail::JpegReadError readError{};
  reader.err = jpeg_std_error(&readError.manager);
  readError.manager.error_exit = QuietExit;
  readError.manager.emit_message = QuietMessage;
  jvirt_barray_ptr* spanBlocks = nullptr;
  bool read = false;
  try {
    read = ReadSpanBlocks(reader, readError, bytes, size, spanBlocks);
  } catch (const std::bad_alloc&) {
    read = false;
  }
  // Blocks are gathered here first, so a failure while taking them leaves both the page and the
  // waiting list as they were.
  std::vector<State::NewBlock> fresh;
  if (read) read = TakeChangedBlocks(state, reader, readError, spanBlocks, top, first, last, changed, fresh);
  // The band before's new blocks go in now: this band's rows, which reach one MCU row into the band
  // before, have been decoded, and the next band's reach only into this one.
  if (read) read = detail::PlaceWaitingBlocks(state);
  // The waiting list was emptied by the placement, so the swap hands it this band's blocks.
  if (read) state.waiting.swap(fresh);
  if (read) {
    // Flags are 0 or 1, so their sum is the number of MCUs replaced. They count from now, though
    // their blocks are still waiting.
    for (std::uint8_t flag : changed) state.replaced += flag;
    status = EncodeStatus::Ok;
  } else {
    status = readError.manager.msg_code == JERR_OUT_OF_MEMORY ? EncodeStatus::OutOfMemory : EncodeStatus::EncoderFailed;
  }
  // Destroyed after the blocks were copied out, because spanBlocks points into its memory.
  jpeg_destroy_decompress(&reader);
  std::free(bytes);
  return status;
}

namespace detail {

// Works on the page's own decompressor, so ReadBlocks must have succeeded. The jump target is set
// again because the frame that set it before has returned.
bool PlaceWaitingBlocks(JpegBlockCopy::State& state) {
  if (setjmp(state.blocks.error.jump)) return false;
  jpeg_decompress_struct& page = state.blocks.info;
  for (const JpegBlockCopy::State::NewBlock& block : state.waiting) {
    // TRUE asks for write access, so the library keeps the change even if the array is swapped out
    // to a backing store.
    JBLOCKROW target = page.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&page),
                                                     state.coefficients[block.component], block.row, 1, TRUE)[0];
    std::memcpy(target[block.column], block.coefficients, sizeof(JBLOCK));
  }
  // Reached after the last block is in place. If a jump cuts the loop short the list stays whole,
  // and placing the same blocks again gives the same result.
  state.waiting.clear();
  return true;
}

}  // namespace detail
}  // namespace qel::codecs

// The block copy's decoding of a part of the page from the blocks already read, so that only the
// rows and columns the marks reach are decoded: the part's blocks, with an MCU's margin on each side
// that is not the page's edge, are written as a small baseline JPEG with the source's tables and
// decoded as the page would be (BGR, the accurate integer DCT, fancy upsampling). Inside the margin
// its pixels are the page's: blocks decode on their own, and the upsampling of chroma reaches one
// sample across. Functions that call the library hold no destructors on their frames.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/jpeg/jpeg_block_state.h"
#include "host/codecs/jpeg/jpeg_compressor.h"

#include <jerror.h>

namespace qel::codecs {
namespace {

struct Area {
  std::uint32_t left, top, width, height;  // MCU-aligned, in page pixels
};

// The area's blocks as a small JPEG in memory (malloc'd by libjpeg, freed by the caller).
bool WriteAreaBlocks(JpegBlockCopy::State& state, jpeg_compress_struct& info, detail::JpegError& error,
                     const Area& area, unsigned char*& bytes, unsigned long& size) {
  if (setjmp(error.jump)) return false;
  if (setjmp(state.blocks.error.jump)) return false;
  jpeg_decompress_struct& page = state.blocks.info;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &bytes, &size);
  jpeg_copy_critical_parameters(&page, &info);
  info.image_width = area.width;
  info.image_height = area.height;
  info.write_JFIF_header = FALSE;
  info.write_Adobe_marker = FALSE;
  info.optimize_coding = FALSE;
  info.arith_code = FALSE;
  info.restart_interval = 0;
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
  std::uint32_t across[MAX_COMPONENTS] = {}, down[MAX_COMPONENTS] = {};
  const std::uint32_t mcuLeft = area.left / state.mcuWidth, mcuTop = area.top / state.mcuHeight;
  for (int c = 0; c < page.num_components; ++c) {
    const jpeg_component_info& component = page.comp_info[c];
    const std::uint32_t h = static_cast<std::uint32_t>(component.h_samp_factor);
    const std::uint32_t v = static_cast<std::uint32_t>(component.v_samp_factor);
    // As libjpeg sizes a component: its samples rounded up to whole blocks, the array to whole MCUs.
    across[c] = (area.width * h + state.mcuWidth - 1) / state.mcuWidth;
    down[c] = (area.height * v + state.mcuHeight - 1) / state.mcuHeight;
    arrays[c] = info.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                              (across[c] + h - 1) / h * h, (down[c] + v - 1) / v * v, v);
  }
  info.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&info));
  for (int c = 0; c < page.num_components; ++c) {
    const jpeg_component_info& component = page.comp_info[c];
    const std::uint32_t h = static_cast<std::uint32_t>(component.h_samp_factor);
    const std::uint32_t v = static_cast<std::uint32_t>(component.v_samp_factor);
    for (std::uint32_t row = 0; row < down[c]; ++row) {
      const JDIMENSION pageRow = mcuTop * v + row;
      if (pageRow >= component.height_in_blocks) break;
      JBLOCKROW target =
          info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, TRUE)[0];
      JBLOCKROW source = page.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&page), state.coefficients[c],
                                                       pageRow, 1, FALSE)[0];
      const JDIMENSION first = mcuLeft * h;
      const JDIMENSION count = std::min<JDIMENSION>(across[c], component.width_in_blocks - first);
      std::memcpy(target[0], source[first], sizeof(JBLOCK) * count);
    }
  }
  jpeg_write_coefficients(&info, arrays);
  jpeg_finish_compress(&info);
  return true;
}

void QuietExit(j_common_ptr info) { std::longjmp(reinterpret_cast<detail::JpegReadError*>(info->err)->jump, 1); }
void QuietMessage(j_common_ptr, int) {}

// The small JPEG decoded as the page is; the wanted rows and columns copied out.
bool DecodeArea(jpeg_decompress_struct& info, detail::JpegReadError& error, const unsigned char* bytes,
                unsigned long size, const Area& area, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                std::uint32_t height, std::vector<std::uint8_t>& row, std::uint8_t* rows, std::size_t stride) {
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, size);
  jpeg_read_header(&info, TRUE);
  detail::SetJpegOutput(info);
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || info.output_width != area.width) return false;
  const std::uint32_t firstRow = top - area.top, endRow = firstRow + height;
  const std::size_t offset = std::size_t{left - area.left} * 3;
  while (info.output_scanline < endRow) {
    const std::uint32_t y = info.output_scanline;
    JSAMPROW pointer = row.data();
    if (jpeg_read_scanlines(&info, &pointer, 1) != 1) return false;
    if (y >= firstRow) std::memcpy(rows + std::size_t{y - firstRow} * stride, row.data() + offset, std::size_t{width} * 3);
  }
  jpeg_abort_decompress(&info);
  return true;
}

}  // namespace

DecodeStatus JpegBlockCopy::DecodeRegion(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                         std::uint32_t height, std::uint8_t* rows, std::size_t stride) {
  State& state = *state_;
  if (width == 0 || height == 0 || left + std::uint64_t{width} > state.width ||
      top + std::uint64_t{height} > state.height)
    return DecodeStatus::Corrupt;
  if (const DecodeStatus read = ReadBlocks(); read != DecodeStatus::Ok) return read;
  // The MCUs holding the part, and one more on each side within the page.
  const std::uint32_t mcuLeft = left / state.mcuWidth, mcuTop = top / state.mcuHeight;
  const std::uint32_t mcuRight = (left + width + state.mcuWidth - 1) / state.mcuWidth;
  const std::uint32_t mcuBottom = (top + height + state.mcuHeight - 1) / state.mcuHeight;
  Area area;
  area.left = (mcuLeft > 0 ? mcuLeft - 1 : 0) * state.mcuWidth;
  area.top = (mcuTop > 0 ? mcuTop - 1 : 0) * state.mcuHeight;
  area.width = std::min(state.width, (mcuRight + 1) * state.mcuWidth) - area.left;
  area.height = std::min(state.height, (mcuBottom + 1) * state.mcuHeight) - area.top;

  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  DecodeStatus status = DecodeStatus::Corrupt;
  {
    jpeg_compress_struct compressor{};
    detail::JpegError error{};
    detail::InstallJpegError(compressor, error);
    bool written = false;
    try {
      written = WriteAreaBlocks(state, compressor, error, area, bytes, size);
    } catch (const std::bad_alloc&) {
      error.outOfMemory = true;
    }
    jpeg_destroy_compress(&compressor);
    if (!written) {
      std::free(bytes);
      return detail::StatusOfJpegError(error) == EncodeStatus::OutOfMemory ? DecodeStatus::OutOfMemory
                                                                           : DecodeStatus::Corrupt;
    }
  }
  jpeg_decompress_struct reader{};
  detail::JpegReadError readError{};
  reader.err = jpeg_std_error(&readError.manager);
  readError.manager.error_exit = QuietExit;
  readError.manager.emit_message = QuietMessage;
  try {
    std::vector<std::uint8_t> row(std::size_t{area.width} * 3);
    status = DecodeArea(reader, readError, bytes, size, area, left, top, width, height, row, rows, stride)
                 ? DecodeStatus::Ok
                 : readError.manager.msg_code == JERR_OUT_OF_MEMORY ? DecodeStatus::OutOfMemory : DecodeStatus::Corrupt;
  } catch (const std::bad_alloc&) {
    status = DecodeStatus::OutOfMemory;
  }
  jpeg_destroy_decompress(&reader);
  std::free(bytes);
  return status;
}

}  // namespace qel::codecs

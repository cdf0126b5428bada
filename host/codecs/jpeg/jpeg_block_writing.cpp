// The block copy's writing: every block of the page through jpeg_write_coefficients with the
// source's critical parameters (tables, sampling, component ids), its scan type, restart interval
// and kind of Huffman coding, then the metadata as EncodeToFile writes it and the source's comments.
// Functions that call the library hold no destructors on their frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/jpeg/jpeg_block_state.h"
#include "host/codecs/jpeg/jpeg_compressor.h"

namespace qel::codecs {
namespace {

bool SameHuffmanTable(const JHUFF_TBL* a, const JHUFF_TBL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  int symbols = 0;
  for (int i = 1; i <= 16; ++i) {
    if (a->bits[i] != b->bits[i]) return false;
    symbols += a->bits[i];
  }
  return std::memcmp(a->huffval, b->huffval, static_cast<std::size_t>(symbols)) == 0;
}

// True when the source was written with the standard Huffman tables that the compressor, fresh
// from jpeg_copy_critical_parameters, holds; otherwise its tables were made for its own blocks,
// and the output's are too.
bool StandardHuffman(const jpeg_decompress_struct& source, const jpeg_compress_struct& output) {
  for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
    if (source.dc_huff_tbl_ptrs[t] != nullptr && !SameHuffmanTable(source.dc_huff_tbl_ptrs[t], output.dc_huff_tbl_ptrs[t]))
      return false;
    if (source.ac_huff_tbl_ptrs[t] != nullptr && !SameHuffmanTable(source.ac_huff_tbl_ptrs[t], output.ac_huff_tbl_ptrs[t]))
      return false;
  }
  return true;
}

struct BlockWrite {
  JpegBlockCopy::State* state;
  const detail::MetadataToWrite* metadata;
  std::vector<JOCTET>* scratch;
  bool keepComments;  // the source's comments go with the rest of its metadata
};

bool WriteBlocks(jpeg_compress_struct& info, detail::JpegError& error, detail::JpegFileDestination& destination,
                 const BlockWrite& write) {
  if (setjmp(error.jump)) return false;
  if (!detail::PlaceWaitingBlocks(*write.state)) return false;
  jpeg_decompress_struct& source = write.state->blocks.info;
  jpeg_create_compress(&info);
  info.dest = &destination.manager;
  jpeg_copy_critical_parameters(&source, &info);
  if (source.progressive_mode) jpeg_simple_progression(&info);
  info.arith_code = source.arith_code;
  info.optimize_coding = !source.arith_code && !source.progressive_mode && !StandardHuffman(source, info);
  info.restart_interval = source.restart_interval;
  const detail::MetadataToWrite& metadata = *write.metadata;
  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiX), 1, 65535));
    info.Y_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiY), 1, 65535));
  }
  jpeg_write_coefficients(&info, write.state->coefficients);
  detail::WriteJpegMetadataMarkers(info, metadata, *write.scratch);
  for (jpeg_saved_marker_ptr marker = source.marker_list; write.keepComments && marker != nullptr;
       marker = marker->next)
    if (marker->marker == JPEG_COM) jpeg_write_marker(&info, JPEG_COM, marker->data, marker->data_length);
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

EncodeStatus JpegBlockCopy::Write(const ImageMetadata& metadata, const EncodeOptions& options, std::FILE* file) {
  if (file == nullptr) return EncodeStatus::InvalidArgument;
  const DecodeStatus read = ReadBlocks();
  if (read != DecodeStatus::Ok) return read == DecodeStatus::OutOfMemory ? EncodeStatus::OutOfMemory
                                                                         : EncodeStatus::EncoderFailed;
  EncodeStatus status = EncodeStatus::EncoderFailed;
  try {
    const detail::MetadataToWrite toWrite = detail::PrepareMetadata(&metadata, options);
    std::vector<JOCTET> buffer(detail::kJpegOutputChunk);
    std::vector<JOCTET> scratch;
    jpeg_compress_struct info{};
    detail::JpegError error{};
    detail::InstallJpegError(info, error);
    detail::JpegFileDestination destination{};
    detail::PrepareJpegFileDestination(destination, file, buffer.data());
    const BlockWrite write{state_.get(), &toWrite, &scratch, !options.stripMetadata};
    bool written = false;
    try {
      written = WriteBlocks(info, error, destination, write);
    } catch (const std::bad_alloc&) {
      error.outOfMemory = true;
    }
    status = written ? EncodeStatus::Ok
             : destination.writeFailed ? EncodeStatus::WriteFailed
                                       : detail::StatusOfJpegError(error);
    jpeg_destroy_compress(&info);
  } catch (const std::bad_alloc&) {
    status = EncodeStatus::OutOfMemory;
  }
  if (status == EncodeStatus::Ok && std::fflush(file) != 0) status = EncodeStatus::WriteFailed;
  return status;
}

}  // namespace qel::codecs

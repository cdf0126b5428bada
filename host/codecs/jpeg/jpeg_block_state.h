// What the JPEG block copy holds between its calls: the decompressor of the source's blocks, the
// one that decodes its rows for drawing, and what is known of the page. Shared by the block copy's
// reading, replacing and writing files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/codecs/jpeg/jpeg_block_copy.h"
#include "host/codecs/jpeg/jpeg_reading.h"

namespace qel::codecs {

// One libjpeg decompressor over a file of its own, with its error handler and input.
struct JpegFileReading {
  std::FILE* file = nullptr;
  std::unique_ptr<detail::ByteSource> bytes;
  std::vector<JOCTET> input = std::vector<JOCTET>(detail::kInputChunk);
  jpeg_decompress_struct info{};
  detail::JpegReadError error{};
  detail::JpegSource source{};
  bool created = false;

  JpegFileReading() = default;
  JpegFileReading(const JpegFileReading&) = delete;
  JpegFileReading& operator=(const JpegFileReading&) = delete;
  ~JpegFileReading() {
    if (created) jpeg_destroy_decompress(&info);
    if (file != nullptr) std::fclose(file);
  }
};

struct JpegBlockCopy::State {
  JpegFileReading blocks;  // the source's DCT blocks, read whole
  JpegFileReading rows;    // the source decoded to BGR rows, opened by the first ReadRows
  std::string path;
  jvirt_barray_ptr* coefficients = nullptr;
  ImageMetadata metadata;
  JpegSourceTables tables;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mcuWidth = 8;
  std::uint32_t mcuHeight = 8;
  std::uint64_t replaced = 0;
  // A band's new blocks wait until the next band has been replaced (or the file is written): rows
  // decoded from the blocks for the next band read one MCU row into this band, as the source has it.
  struct NewBlock {
    int component;
    JDIMENSION row, column;
    JCOEF coefficients[DCTSIZE2];
  };
  std::vector<NewBlock> waiting;

  // ReadBlocks runs once, on whichever thread asks first; the others wait for its outcome.
  std::mutex mutex;
  std::condition_variable readDone;
  bool readStarted = false;
  bool readFinished = false;
  DecodeStatus readStatus = DecodeStatus::Corrupt;

  std::uint32_t McusAcross() const { return (width + mcuWidth - 1) / mcuWidth; }
  std::uint32_t McusDown() const { return (height + mcuHeight - 1) / mcuHeight; }
};

namespace detail {
// Fills the tables from a decompressor whose header has been read.
void CaptureJpegSourceTables(const jpeg_decompress_struct& info, JpegSourceTables& tables);
// Sets up a created compressor for BGR rows of width x height with the tables' colour space,
// sampling and quantisation (nothing scaled), the accurate integer DCT.
void ConfigureWithSourceTables(jpeg_compress_struct& info, std::uint32_t width, std::uint32_t height,
                               const JpegSourceTables& tables);
// Puts the waiting blocks into the page's. False when the library failed.
bool PlaceWaitingBlocks(JpegBlockCopy::State& state);
}  // namespace detail

}  // namespace qel::codecs

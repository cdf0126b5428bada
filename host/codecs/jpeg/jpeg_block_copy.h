// A JPEG rewritten from a JPEG without generation loss: the source's DCT blocks are read whole, the
// parts of the page to draw on are decoded (from the file by rows, or from the blocks read), and only
// the blocks of the MCUs whose pixels the drawing changed are compressed again, with the source's own
// quantisation tables; every other block is written back as it was, with the source's sampling, scan
// type, restart interval and markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/codecs/common/image_encoders.h"
#include "host/codecs/jpeg/jpeg_source_tables.h"

namespace qel::codecs {

class JpegBlockCopy {
 public:
  ~JpegBlockCopy();
  JpegBlockCopy(const JpegBlockCopy&) = delete;
  JpegBlockCopy& operator=(const JpegBlockCopy&) = delete;

  // Opens a JPEG file for the block copy and reads its header and metadata. Null when the file
  // cannot be written back block by block: reason then says why (12-bit, CMYK, turned pixels, ...)
  // with status Ok, or status says why the file cannot be read.
  static std::unique_ptr<JpegBlockCopy> Open(const std::string& path, std::string& reason, DecodeStatus& status);

  std::uint32_t width() const;
  std::uint32_t height() const;
  // What DecodeFile gives with readMetadata (orientation 1: turned files are refused).
  const ImageMetadata& metadata() const;
  // The source's tables and sampling, for a re-encode that keeps them.
  const JpegSourceTables& tables() const;
  // The MCU's size in pixels: the unit that is kept or compressed again.
  std::uint32_t mcuWidth() const;
  std::uint32_t mcuHeight() const;
  // The bytes the whole page's blocks take in memory once read.
  std::size_t BlockBytes() const;

  // Reads every block of the file (entropy decoding only). May run on a thread of its own while
  // the band thread calls ReadRows.
  DecodeStatus ReadBlocks();
  // The page's next count rows as DecodeFile gives them (24-bit BGR), stride bytes apart.
  DecodeStatus ReadRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count);
  // After ReadRows has read its last row: checks the file's end.
  DecodeStatus FinishRows();

  // Rows [top, top + count) as read (decoded) and as drawn: the MCUs holding a pixel that differs
  // get new blocks, compressed from the drawn pixels with the source's tables. top is a multiple of
  // mcuHeight(), and so is count unless the rows reach the page's bottom. Waits for ReadBlocks.
  // InvalidArgument when a grey page was drawn in colour (it cannot stay grey).
  EncodeStatus Replace(const std::uint8_t* decoded, std::size_t decodedStride, const std::uint8_t* drawn,
                       std::size_t drawnStride, std::uint32_t top, std::uint32_t count);
  // Replace for columns [left, right) of the rows only (left a multiple of mcuWidth(), right too
  // unless it is the page's width); the other columns are not looked at.
  EncodeStatus ReplaceColumns(const std::uint8_t* decoded, std::size_t decodedStride, const std::uint8_t* drawn,
                              std::size_t drawnStride, std::uint32_t top, std::uint32_t count, std::uint32_t left,
                              std::uint32_t right);

  // Pixels [left, left + width) x [top, top + height) of the page decoded from the blocks read, the
  // same as ReadRows gives them (24-bit BGR into rows, stride bytes apart): the blocks around them,
  // with an MCU's margin for the decoder's chroma upsampling, go through a small JPEG of their own.
  // Replace keeps a band's new blocks out of the page's until the next band is replaced, so parts
  // decoded band after band, each before its band's Replace, are the source's. Waits for ReadBlocks.
  DecodeStatus DecodeRegion(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                            std::uint8_t* rows, std::size_t stride);
  // How many MCUs got new blocks, and how many the page has.
  std::uint64_t replacedMcus() const;
  std::uint64_t mcuCount() const;

  // Writes every block to file (at its current position) with the metadata as options say
  // (EncodeToFile's rules), the source's comments and JFIF density. Waits for ReadBlocks.
  EncodeStatus Write(const ImageMetadata& metadata, const EncodeOptions& options, std::FILE* file);

  // What an open file holds (jpeg_block_state.h), for the block copy's own files.
  struct State;

 private:
  explicit JpegBlockCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qel::codecs

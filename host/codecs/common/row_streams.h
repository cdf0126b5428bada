// Image files read and written a band of rows at a time, for pages that never sit whole in memory:
// rows of 24-bit BGR go in and come out top row first. The bytes written equal what EncodeToFile
// writes for the same page and options, and the rows read equal what DecodeFile gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/codecs/common/image_encoders.h"

namespace qel::codecs {

class RowReader {
 public:
  virtual ~RowReader() = default;
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  FileFormat format() const { return format_; }
  // With DecodeOptions::readMetadata, what DecodeFile would give (orientation is always 1 here).
  const ImageMetadata& metadata() const { return metadata_; }
  // The next count rows, stride bytes apart, into rows. Corrupt when the file ends
  // or is malformed; the reader is not to be used after a failure.
  virtual DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
  // After the last row: reads what follows the pixels and checks the file's end.
  virtual DecodeStatus Finish() { return DecodeStatus::Ok; }

 protected:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  FileFormat format_ = FileFormat::Unknown;
  ImageMetadata metadata_;
};

enum class RowReaderOpening {
  Opened,
  WholeImageNeeded,  // a kind of file only DecodeFile reads (alpha, interlacing, turned pixels, ...)
  Failed,            // status says why
};

// Opens a PNG, JPEG or TIFF file for reading by rows.
RowReaderOpening OpenRowReader(const std::string& utf8Path, const DecodeOptions& options,
                               std::unique_ptr<RowReader>& reader, DecodeStatus& status);

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The next count rows (24-bit BGR, or the layout the writer was opened for), stride bytes apart.
  virtual EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
  // After the last row: ends the file and flushes it (it is not closed).
  virtual EncodeStatus Finish() = 0;
};

// True for the formats written by rows (PNG, JPEG, TIFF).
bool WritesByRows(FileFormat format);
// Starts a file of width x height 24-bit BGR rows in options.format at the file's current position
// (32-bit BGRA rows with layout Bgra32, for PNG only); null with status when it cannot be.
std::unique_ptr<RowWriter> OpenRowWriter(std::uint32_t width, std::uint32_t height, const ImageMetadata* metadata,
                                         const EncodeOptions& options, std::FILE* file, EncodeStatus& status,
                                         PixelLayout layout = PixelLayout::Bgr24);

}  // namespace qel::codecs

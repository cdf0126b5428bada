// A TIFF written strip by strip: the tags first, then each strip of rowsPerStrip() RGB(A) or grey rows in
// order, then the EXIF directory and the image's directory. Shared by the whole-image encoder and
// the row writer, so that both write the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/tiff/tiff_io.h"

namespace qel::codecs::detail {

class TiffStripWriter {
 public:
  TiffStripWriter() = default;
  ~TiffStripWriter();
  TiffStripWriter(const TiffStripWriter&) = delete;
  TiffStripWriter& operator=(const TiffStripWriter&) = delete;

  // Opens the TIFF at the file's position and sets its tags. The metadata must outlive the writer.
  EncodeStatus Start(std::uint32_t width, std::uint32_t height, PixelLayout layout, const MetadataToWrite& metadata,
                     const EncodeOptions& options, std::FILE* file);
  std::uint32_t rowsPerStrip() const { return rowsPerStrip_; }
  std::size_t rowBytes() const { return rowBytes_; }
  // BGR(A) or grey rows, stride bytes apart: a whole strip from top (the last may be shorter).
  EncodeStatus WriteStrip(std::uint32_t top, const std::uint8_t* rows, std::size_t stride, std::uint32_t count);
  // The EXIF and image directories; leaves the file positioned after the TIFF.
  EncodeStatus Finish();

 private:
  struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
  };
  EncodeStatus Failure() const { return sink_.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed; }

  TiffErrors errors_;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options_;
  TiffFileSink sink_;
  TIFF* tiff_ = nullptr;
  const MetadataToWrite* metadata_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t samples_ = 3;
  bool grey_ = false;
  std::size_t rowBytes_ = 0;
  std::uint32_t rowsPerStrip_ = 0;
  bool hasExif_ = false;
  std::uint64_t exifOffset_ = 0;
  bool exifBigEndian_ = false;
  std::size_t exifStart_ = 0;
  std::vector<std::uint8_t> strip_;
};

}  // namespace qel::codecs::detail

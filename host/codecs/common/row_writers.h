// The formats' row readers and writers behind OpenRowReader and OpenRowWriter.
#pragma once

#include <memory>
#include <utility>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/row_streams.h"

namespace qel::codecs::detail {

// Each reader takes the file (open at its start, closed with the reader) and gives Opened with a
// reader, WholeImageNeeded, or Failed with status.
RowReaderOpening OpenPngRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                  DecodeStatus& status);
RowReaderOpening OpenJpegRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                   DecodeStatus& status);
RowReaderOpening OpenTiffRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                   DecodeStatus& status);
// The body of those: a format's reader made on the file and opened, kept in reader when Opened.
template <class FormatReader>
RowReaderOpening OpenFormatRowReader(std::FILE* file, const DecodeOptions& options,
                                     std::unique_ptr<RowReader>& reader, DecodeStatus& status) {
  auto opened = std::make_unique<FormatReader>(file);
  const RowReaderOpening outcome = opened->Open(options, status);
  if (outcome == RowReaderOpening::Opened) reader = std::move(opened);
  return outcome;
}

// Each writer starts its file at the file's position; null with status when it cannot.
std::unique_ptr<RowWriter> OpenPngRowWriter(std::uint32_t width, std::uint32_t height,
                                            const MetadataToWrite& metadata, const EncodeOptions& options,
                                            std::FILE* file, EncodeStatus& status, PixelLayout layout);
std::unique_ptr<RowWriter> OpenJpegRowWriter(std::uint32_t width, std::uint32_t height,
                                             const MetadataToWrite& metadata, const EncodeOptions& options,
                                             std::FILE* file, EncodeStatus& status);
std::unique_ptr<RowWriter> OpenTiffRowWriter(std::uint32_t width, std::uint32_t height,
                                             const MetadataToWrite& metadata, const EncodeOptions& options,
                                             std::FILE* file, EncodeStatus& status);

}  // namespace qel::codecs::detail

// The formats' row writers and readers behind OpenRowWriter and OpenRowReader.
#pragma once

#include <memory>

#include "host/codecs/decoder_support.h"
#include "host/codecs/encoder_support.h"
#include "host/codecs/row_streams.h"

namespace qel::codecs::detail {

std::unique_ptr<RowWriter> OpenPngRowWriter(std::uint32_t width, std::uint32_t height,
                                            const MetadataToWrite& metadata, const EncodeOptions& options,
                                            std::FILE* file, EncodeStatus& status);

}  // namespace qel::codecs::detail

namespace qel::codecs::detail {

// Each takes the file (open at its start, closed with the reader) and gives Opened with a reader,
// WholeImageNeeded, or Failed with status.
RowReaderOpening OpenPngRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                  DecodeStatus& status);

}  // namespace qel::codecs::detail

namespace qel::codecs::detail {

RowReaderOpening OpenJpegRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                   DecodeStatus& status);
std::unique_ptr<RowWriter> OpenJpegRowWriter(std::uint32_t width, std::uint32_t height,
                                             const MetadataToWrite& metadata, const EncodeOptions& options,
                                             std::FILE* file, EncodeStatus& status);

}  // namespace qel::codecs::detail

// The libjpeg-turbo compressor set-up shared by the serial and the parallel JPEG encoders, so that
// both write the same quality, chroma sampling, density and metadata markers.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/jpeg/jpeg_source_tables.h"

namespace qel::codecs::detail {

enum class JpegChroma { Subsampled420, Subsampled422, Full444 };

struct JpegSettings {
  JpegSettings() = default;
  JpegSettings(int quality, JpegChroma chroma) : quality(quality), chroma(chroma) {}
  int quality = 90;  // 1..100
  JpegChroma chroma = JpegChroma::Subsampled420;
  // A source's quantisation tables in place of quality's, when its components match the page's.
  std::shared_ptr<const JpegSourceTables> tables;
};
// What EncodeToFile writes: the options' quality and chroma sampling (4:2:0 unless asked), or the
// options' source tables, with the source's 4:4:4 where the sampling was left at its default.
JpegSettings JpegSettingsFor(const EncodeOptions& options);

// An MCU's size in pixels: 16x16 for 4:2:0, 16 wide and 8 high for 4:2:2, 8x8 for 4:4:4.
inline std::uint32_t JpegMcuWidth(JpegChroma chroma) { return chroma == JpegChroma::Full444 ? 8 : 16; }
inline std::uint32_t JpegMcuHeight(JpegChroma chroma) { return chroma == JpegChroma::Subsampled420 ? 16 : 8; }

// Errors longjmp to jump (the function that set it keeps no destructors on its frame); warnings are
// dropped. outOfMemory is for a destination that could not grow its buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool outOfMemory;
};
void InstallJpegError(jpeg_compress_struct& info, JpegError& error);
// OutOfMemory when libjpeg or a destination ran out of memory, EncoderFailed otherwise.
EncodeStatus StatusOfJpegError(const JpegError& error);

// A destination that writes the compressed bytes to a file through a buffer of kJpegOutputChunk
// bytes; writeFailed tells a failed write from the compressor's own errors.
constexpr std::size_t kJpegOutputChunk = 256 * 1024;
struct JpegFileDestination {
  jpeg_destination_mgr manager;
  std::FILE* file;
  JOCTET* buffer;
  bool writeFailed;
};
// Points the destination at the file and a buffer of kJpegOutputChunk bytes, with its callbacks set.
void PrepareJpegFileDestination(JpegFileDestination& destination, std::FILE* file, JOCTET* buffer);

// Sets up a created compressor for rows of the image's width and layout, height rows of them:
// baseline, the settings' quality (or source tables) and chroma, the accurate integer DCT, the standard Huffman tables
// and the JFIF density from the metadata.
void ConfigureJpegCompressor(jpeg_compress_struct& info, const ImageView& image, std::uint32_t height,
                             const JpegSettings& settings, const MetadataToWrite& metadata);
// EXIF and XMP in APP1 (each left out when longer than one marker holds), ICC in APP2; between
// jpeg_start_compress and the first row.
void WriteJpegMetadataMarkers(jpeg_compress_struct& info, const MetadataToWrite& metadata,
                              std::vector<JOCTET>& scratch);
// Feeds the compressor its image_height rows, the first of them the image's row firstRow.
void WriteJpegRows(jpeg_compress_struct& info, const ImageView& image, std::uint32_t firstRow);

// The whole image as one scan without restart markers, on the calling thread.
EncodeStatus EncodeJpegSerial(const ImageView& image, const MetadataToWrite& metadata, const JpegSettings& settings,
                              std::FILE* file);

}  // namespace qel::codecs::detail

// The libjpeg-turbo decompressor set-up shared by the whole-image JPEG decoder and the row reader:
// errors that longjmp, a truncated file called truncated, input from a ByteSource, the metadata
// from the saved markers, and CMYK rows turned into BGR.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>

#include "host/codecs/decoder_support.h"

namespace qel::codecs::detail {

inline constexpr std::size_t kInputChunk = 64 * 1024;

struct JpegReadError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool truncated;
};

struct JpegSource {
  jpeg_source_mgr manager;
  ByteSource* source;
  JOCTET* buffer;
  bool ended;
};

// Installs the error handler and the source (reading bytes through a buffer of kInputChunk bytes)
// on a decompressor that is yet to be created.
void PrepareJpegReading(jpeg_decompress_struct& info, JpegReadError& error, JpegSource& source, ByteSource& bytes,
                        JOCTET* buffer);
// After the header: BGR output (CMYK for CMYK and YCCK files, whose rows CmykRowToBgr turns), the
// accurate integer DCT, and the output size worked out. True for CMYK.
bool SetJpegOutput(jpeg_decompress_struct& info);
// The JFIF density, EXIF and XMP (APP1) and ICC (APP2) of a file whose header has been read with
// those markers saved.
void ReadJpegMetadata(j_decompress_ptr info, ImageMetadata& metadata);
// Inverted (Adobe) or plain CMYK to BGR.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, std::uint32_t width, bool inverted);

}  // namespace qel::codecs::detail

// The libjpeg-turbo decompressor set-up shared by the whole-image JPEG decoder and the row reader:
// errors that longjmp, a truncated file called truncated, input from a ByteSource, the metadata
// from the saved markers, and how the file stores its colours.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>

#include "host/codecs/common/decoder_support.h"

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
// Before the header is read: keeps the markers ReadJpegMetadata reads (APP1, APP2, APP13).
void SaveJpegMetadataMarkers(jpeg_decompress_struct& info);
// After the header: BGR output (CMYK for CMYK and YCCK files, which the caller converts), the
// accurate integer DCT, and the output size worked out. True for CMYK.
bool SetJpegOutput(jpeg_decompress_struct& info);
// After the header: the memory libjpeg will take for a progressive file, whose scans are all read
// before its first row comes out (the whole image's coefficients), held on the memory budget.
// Empty when it does not fit.
BudgetReservation ReserveJpegCoefficients(const jpeg_decompress_struct& info);
// After the header: the file's colours as the decoded metadata reports them.
StoredColour JpegStoredColour(const jpeg_decompress_struct& info);
// The JFIF density, EXIF and XMP (APP1) and ICC (APP2) of a file whose header has been read with
// those markers saved.
void ReadJpegMetadata(j_decompress_ptr info, ImageMetadata& metadata);

}  // namespace qel::codecs::detail

// What the whole-image PNG decoder and the row reader share, so that both give the same rows: the
// limits and error handling libpng reads with, the transformations to 8-bit BGR, and the metadata
// chunks read so far (pHYs, iCCP, eXIf, XMP and the raw profile texts).
#pragma once

#include <png.h>

#include "host/codecs/common/image_codecs.h"

namespace qel::codecs::detail {

// What went wrong inside libpng beyond a malformed file, for the status a failed read reports.
struct PngReadProblems {
  bool allocationFailed = false;  // the memory budget refused one of libpng's allocations
  bool metadataTooLarge = false;  // a chunk declared more than kMaxMetadataBytes, or all of them together
                                  // (texts inflated, say) more than four times that
  std::size_t held = 0;           // what libpng holds now
  std::size_t allowance = 4 * kMaxMetadataBytes;  // raised by the rows' buffers once the size is known
};
// A read struct whose allocations are drawn on the memory budget and whose errors longjmp; a
// chunk over the metadata cap is an error (it is not read). Null when it cannot be made.
png_structp CreatePngReader(PngReadProblems& problems);
// The status of a read that failed with otherwise, given what libpng met.
DecodeStatus PngFailure(const PngReadProblems& problems, DecodeStatus otherwise);
// After png_read_info: Ok, or TooLarge past the pixel limit (before libpng takes its row buffers,
// which it is then allowed).
DecodeStatus CheckPngSize(png_structp png, png_infop info, const DecodeOptions& options);

void SetPngReadingLimits(png_structp png);
// How the file stores its colours (from IHDR), as the decoded metadata reports them.
void ReadPngStoredColour(int bitDepth, int colourType, ImageMetadata& metadata);
// Palette, grey and bit depths below 8 expanded, 16 bits scaled to 8, grey made RGB, BGR order.
void SetPngTransformations(png_structp png, int bitDepth, int colourType);
void ReadPngMetadata(png_structp png, png_infop info, ImageMetadata& metadata);

}  // namespace qel::codecs::detail

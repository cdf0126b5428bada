// What the whole-image PNG decoder and the row reader share, so that both give the same rows: the
// limits and error handling libpng reads with, the transformations to 8-bit BGR, and the metadata
// chunks read so far (pHYs, iCCP, eXIf, XMP and the raw profile texts).
#pragma once

#include <png.h>

#include "host/codecs/common/image_codecs.h"

namespace qel::codecs::detail {

void SetPngReadingLimits(png_structp png);
// How the file stores its colours (from IHDR), as the decoded metadata reports them.
void ReadPngStoredColour(int bitDepth, int colourType, ImageMetadata& metadata);
// Palette, grey and bit depths below 8 expanded, 16 bits scaled to 8, grey made RGB, BGR order.
void SetPngTransformations(png_structp png, int bitDepth, int colourType);
void ReadPngMetadata(png_structp png, png_infop info, ImageMetadata& metadata);

}  // namespace qel::codecs::detail

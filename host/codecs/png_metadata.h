// The metadata chunks of a PNG that libpng has read so far (pHYs, iCCP, eXIf, XMP and the raw
// profile texts), shared by the whole-image decoder and the row reader.
#pragma once

#include <png.h>

#include "host/codecs/image_codecs.h"

namespace qel::codecs::detail {

void ReadPngMetadata(png_structp png, png_infop info, ImageMetadata& metadata);

}  // namespace qel::codecs::detail

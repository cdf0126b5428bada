// libtiff client procedures over a ByteSource (reading) or a FILE* (writing), and open options that
// turn libtiff's warnings into silence and its errors into a flag the caller reads.
#pragma once

#include <tiffio.h>

#include <cstdio>

#include "host/codecs/decoder_support.h"

namespace qel::codecs::detail {

struct TiffErrors {
  bool failed = false;
};

// Options with the handlers and an allocation cap set; free with TIFFOpenOptionsFree.
TIFFOpenOptions* MakeTiffOptions(TiffErrors& errors);

TIFF* OpenTiffForReading(ByteSource& source, TIFFOpenOptions* options);

// Writes start at the file's current position, which becomes offset 0 of the TIFF.
struct TiffFileSink {
  std::FILE* file = nullptr;
  long long base = 0;
  bool writeFailed = false;
};
// bigEndian chooses the file's byte order (that of an EXIF block to be copied in, say).
TIFF* OpenTiffForWriting(TiffFileSink& sink, TIFFOpenOptions* options, bool bigEndian = false);

// Decodes the current directory of an open TIFF (one page), as DecodeTiff decodes the first.
DecodeStatus DecodeTiffDirectory(TIFF* tiff, ByteSource& source, const DecodeOptions& options, DecodedImage& image,
                                 const TiffErrors& errors);

}  // namespace qel::codecs::detail

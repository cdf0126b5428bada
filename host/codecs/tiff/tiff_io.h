// libtiff client procedures over a ByteSource (reading) or a FILE* (writing), and open options that
// turn libtiff's warnings into silence and its errors into a flag the caller reads.
#pragma once

#include <tiffio.h>

#include <cstdio>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/image_encoders.h"

namespace qel::codecs::detail {

struct TiffErrors {
  bool failed = false;
};

// Options with the handlers and an allocation cap set; free with TIFFOpenOptionsFree.
TIFFOpenOptions* MakeTiffOptions(TiffErrors& errors);

struct TiffHandleCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TIFF* OpenTiffForReading(ByteSource& source, TIFFOpenOptions* options);

// Writes start at the file's current position, which becomes offset 0 of the TIFF. With file set
// to null every call fails, so that an abandoned TIFF is closed without touching the file.
struct TiffFileSink {
  std::FILE* file = nullptr;
  long long base = 0;
  bool writeFailed = false;
};
// bigEndian chooses the file's byte order (that of an EXIF block to be copied in, say).
TIFF* OpenTiffForWriting(TiffFileSink& sink, TIFFOpenOptions* options, bool bigEndian = false);

struct MetadataToWrite;
struct TiffPageNumber {
  std::uint32_t index = 0;  // 0-based
  std::uint32_t count = 0;  // 0 or 1: a single image, without page tags
};
// Writes one image as the open TIFF's next directory (page); the EXIF block's directory comes too
// when it has the file's byte order. WriteFailed or EncoderFailed as the sink saw it.
EncodeStatus WriteTiffPage(TIFF* tiff, TiffFileSink& sink, const ImageView& image, const MetadataToWrite& metadata,
                           const EncodeOptions& options, bool fileBigEndian, TiffPageNumber page);

// Decodes the current directory of an open TIFF (one page), as DecodeTiff decodes the first.
DecodeStatus DecodeTiffDirectory(TIFF* tiff, ByteSource& source, const DecodeOptions& options, DecodedImage& image,
                                 const TiffErrors& errors);

}  // namespace qel::codecs::detail

// Image file encoding for the engine: PNG, JPEG, TIFF, WebP, BMP and GIF written from 24-bit BGR
// or 32-bit straight-alpha BGRA rows to a file the caller opened or names, with the resolution and
// metadata (EXIF, ICC, XMP) the caller passes. A failure is reported, never passed off as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"

namespace qel::codecs {

enum class EncodeStatus {
  Ok,
  InvalidArgument,  // no pixels, a zero size, a stride shorter than a row, an unknown format
  TooLarge,         // the format cannot hold an image of this size (JPEG, WebP, GIF: 65535; BMP)
  WriteFailed,      // the file could not be opened, written or flushed (a full disk, for one)
  OutOfMemory,
  EncoderFailed,    // the format's library refused the image
  Unsupported,      // this build's library cannot write the format (HEIC without an HEVC encoder)
};

// Rows to encode: top row first, stride bytes apart.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::Bgr24;
};

struct JpegSourceTables;

struct EncodeOptions {
  FileFormat format = FileFormat::Png;
  int quality = 90;                // JPEG, WebP, AVIF, HEIC, JPEG XL, 1..100 (WebP 100 with losslessWebp is lossless)
  bool losslessWebp = false;
  bool lossless = false;           // AVIF, HEIC and JPEG XL: lossless coding, quality ignored
  int jpegSubsampling = 420;       // JPEG chroma sampling: 420, 422 or 444
  // Privacy (metadata_privacy.h): EXIF, XMP and IPTC are left out, but for the EXIF tags named in
  // keepExifTags; stripIcc leaves out the ICC profile too.
  bool stripMetadata = false;
  bool stripIcc = false;
  std::vector<std::string> keepExifTags;
  int pngCompressionLevel = 6;     // zlib level 0..9; rows use adaptive filtering
  // Worker threads for the PNG encoder and for JPEG images of 2 megapixels and more (1 also keeps
  // WebP's encoder on one thread); 0 takes the machine's cores. The bytes are the same for any count
  // above 1.
  unsigned threads = 0;
  bool writeResolution = true;     // the metadata's dpi, when it is not 0
  bool writeMetadata = true;       // the metadata's EXIF, ICC and XMP, where the format carries them
  // The pixels were already turned upright: the written EXIF says orientation 1.
  bool pixelsOriented = false;
  bool gifDither = true;           // Floyd-Steinberg dithering when a GIF needs a reduced palette
  // Row writers only: Write is called on a thread of its own with rows that come no faster than one
  // decoder makes them (a JPEG or PNG being read). A JPEG of 2 megapixels and more is then
  // compressed by one compressor on that thread as the rows come, with restart markers where the
  // parallel encoder's strips end, so the bytes stay the same.
  bool rowsAtDecodingPace = false;
  // JPEG: the quantisation tables of the JPEG the page was read from (host/codecs/jpeg/
  // jpeg_source_tables.h) in place of quality's, with its 4:4:4 or else 4:2:0 chroma; null: quality.
  std::shared_ptr<const JpegSourceTables> jpegTables;
};

// What each format carries besides the pixels (alpha everywhere but JPEG, whose encoder drops it):
//   PNG  resolution (pHYs), EXIF (eXIf), ICC (iCCP), XMP (iTXt)
//   JPEG resolution (JFIF density, whole dpi), EXIF and XMP (APP1; each up to one marker, 64 KiB,
//        a longer block is left out), ICC (APP2, split as needed)
//   TIFF resolution, orientation, ICC and XMP tags, and the EXIF block's EXIF directory (tags of
//        the block's first directory, such as Make and Model, are not carried)
//   WebP EXIF, ICC, XMP chunks; the resolution goes into the EXIF block
//   AVIF, HEIC, JPEG XL  EXIF, ICC, XMP (JPEG XL: Exif and xml boxes); the resolution goes into
//        the EXIF block; HEIC is written only where libheif has an HEVC encoder (CanEncodeHeic)
//   BMP  resolution; GIF nothing (alpha below 128 becomes the transparent colour)
// metadata may be null (nothing but pixels is written). The file is written from its current
// position and flushed, not closed.
EncodeStatus EncodeToFile(const ImageView& image, const ImageMetadata* metadata, const EncodeOptions& options,
                          std::FILE* file);
// Creates or truncates the file at utf8Path and writes it; on failure the partial file is removed.
EncodeStatus EncodeToPath(const ImageView& image, const ImageMetadata* metadata, const EncodeOptions& options,
                          const std::string& utf8Path);
const char* DescribeStatus(EncodeStatus status);
// Whether HEIC can be written here: libheif has an HEVC encoder (x265 in Debian's build).
bool CanEncodeHeic();

// A view of a decoded image's rows.
inline ImageView ViewOf(const DecodedImage& image) {
  return ImageView{image.pixels.data(), image.width, image.height, image.stride, image.layout};
}

}  // namespace qel::codecs

// Shared plumbing of the format encoders: the metadata as it is to be written (EXIF orientation
// reset when the pixels were turned), and one entry point per format.
#pragma once

#include <cstdio>
#include <vector>

#include "host/codecs/common/image_encoders.h"

namespace qel::codecs::detail {

// What an encoder writes besides the pixels; empty parts are left out.
struct MetadataToWrite {
  double dpiX = 0;
  double dpiY = 0;
  int orientation = 1;             // for formats that record it outside EXIF (TIFF)
  std::vector<std::uint8_t> exif;  // from the TIFF header on
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> xmp;
  std::uint16_t tiffCompression = 0;  // the page's own scheme, for TIFF; 0 for the default
  std::vector<std::uint8_t> iptc;
};
MetadataToWrite PrepareMetadata(const ImageMetadata* metadata, const EncodeOptions& options);

inline double DotsPerMetreFromDpi(double dpi) { return dpi / 0.0254; }

EncodeStatus EncodePng(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file);
EncodeStatus EncodeJpeg(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file);
EncodeStatus EncodeTiff(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file);
EncodeStatus EncodeWebp(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file);
EncodeStatus EncodeBmp(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file);
EncodeStatus EncodeGif(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file);
EncodeStatus EncodeAvif(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file);
EncodeStatus EncodeHeif(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file);
EncodeStatus EncodeJxl(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file);

}  // namespace qel::codecs::detail

namespace qel::codecs::detail {
// PNG through libpng on one thread (the reference the parallel encoder is checked against).
EncodeStatus EncodePngWithLibpng(const ImageView& image, const MetadataToWrite& metadata,
                                 const EncodeOptions& options, std::FILE* file);
}  // namespace qel::codecs::detail

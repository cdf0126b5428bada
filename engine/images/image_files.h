// Image files to and from engine bitmaps through the codecs: decoding into a BitmapBuffer (24-bit,
// or 32-bit with straight alpha when the file has alpha), and writing any bitmap the engine can read
// pixels of, atomically, with its resolution and the metadata it came with.
#pragma once

#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/codecs/common/image_encoders.h"

namespace qel::engine {

struct LoadedImage {
  BitmapBuffer* bitmap = nullptr;  // the caller's (DeleteBitmap)
  codecs::ImageMetadata metadata;  // dpi 0 when the file did not say
  codecs::FileFormat format = codecs::FileFormat::Unknown;
};

// Decodes a file. With orient, EXIF orientation is applied to the pixels (and the metadata then
// says 1). The resolution is the file's (rounded), or 96 dpi when it has none.
bool LoadImageFile(const std::string& path, bool orient, LoadedImage& image, std::string& error);

// A bitmap from decoded pixels (24-bit BGR or 32-bit BGRA rows); null when memory cannot be had.
// The decoded rows are given back as they are copied: decoded's pixels are not to be read after.
BitmapBuffer* BitmapFromDecoded(codecs::DecodedImage& decoded, int resolution);

// The format to write for a path: the requested one, else the extension's; Unknown when neither.
codecs::FileFormat OutputFormatFor(const std::string& path, codecs::FileFormat requested);

// Writes the bitmap to path through a temporary file in the same folder. metadata may be null;
// the resolution written is the bitmap's (the metadata's own values when they round to it).
bool SaveImageFile(const BitmapBuffer& bitmap, const codecs::ImageMetadata* metadata,
                   const codecs::EncodeOptions& options, const std::string& path, bool overwrite,
                   std::string& error);

// Writes rows the caller already holds, the same way.
bool SaveImageView(const codecs::ImageView& view, const codecs::ImageMetadata* metadata,
                   const codecs::EncodeOptions& options, const std::string& path, bool overwrite,
                   std::string& error, bool sync = false);

// The metadata to write for a bitmap of this resolution: the loaded metadata with its dpi kept when
// it rounds to the resolution, else the resolution itself. A bitmap at 96 dpi whose file said
// nothing stays silent about it.
codecs::ImageMetadata MetadataForResolution(const codecs::ImageMetadata* metadata, int resolution);

}  // namespace qel::engine

// Pages that come and go as bytes: an image file's bytes (or a file, under a pixel limit the caller
// sets) read into a page, and a drawn page encoded into the bytes of an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/page_files.h"
#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// Reads a page from bytes (path empty) or from the file at path, refusing more than maxPixels.
// On failure status says why (TooLarge, Corrupt, UnknownFormat, ...) and error says it in words.
bool ReadPageFrom(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::uint64_t maxPixels,
                  Page& page, codecs::DecodeStatus& status, std::string& error);

// Encodes the drawn page with the input page's alpha and metadata in write.format (png, jpeg, tiff,
// webp, bmp, gif). False with a message.
bool EncodePage(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& write,
                std::vector<std::uint8_t>& bytes, std::string& error);

// The MIME type of a canonical format name ("jpeg" -> "image/jpeg").
std::string MediaTypeOf(const std::string& format);

}  // namespace qel::engine

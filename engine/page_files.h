// Pages of the watermark command: an input file read as the 24-bit colour page the module draws
// on, with its alpha plane and metadata set aside; and the drawn page written back with them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/codecs/image_codecs.h"

namespace qel::engine {

struct BitmapDeleter {
  void operator()(BitmapBuffer* bitmap) const;
};
using OwnedBitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

struct Page {
  OwnedBitmap colour;               // Bgr24, upright
  std::vector<std::uint8_t> alpha;  // width x height bytes, empty when the input had none
  codecs::ImageMetadata metadata;   // orientation 1 after reading
  std::string format;               // the input's canonical format name ("png", ..., "rgb")
};

// Reads an image file (or, with rawSize, a headerless RGB file) into a page. False with a message.
bool ReadPage(const std::string& path, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& rawSize,
              Page& page, std::string& error);

struct PageWriteOptions {
  std::string format;  // canonical name
  int quality = 90;
  int compression = 6;
  unsigned threads = 0;
  bool overwrite = false;
  bool sync = false;  // force the file to the disk before it is renamed into place
};

// What writing a page did.
struct PageWriteReport {
  bool grey = false;  // written as grey: the input was grey and the drawn page has no colour
};

// Writes the drawn colour page with the input page's alpha and metadata, atomically.
bool WritePage(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& options,
               const std::string& path, std::string& error, PageWriteReport* report = nullptr);

}  // namespace qel::engine

// Pages of the watermark command: an input file read as the 24-bit colour page the module draws
// on, with its alpha plane and metadata set aside; and the drawn page written back with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/codecs/common/image_encoders.h"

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

// Makes a page of decoded pixels (turned upright first); the decoded rows are given back as they are
// copied. False with a message.
bool PageFromDecoded(codecs::DecodedImage& decoded, Page& page, std::string& error);

struct PageWriteOptions {
  std::string format;  // canonical name
  int quality = 90;
  int subsampling = 420;  // JPEG chroma sampling: 420, 422 or 444
  bool strip = false;     // metadata left out, as codecs::EncodeOptions says
  bool stripIcc = false;
  std::vector<std::string> keepExifTags;
  int compression = 6;
  unsigned threads = 0;
  bool overwrite = false;
  bool sync = false;  // force the file to the disk before it is renamed into place
  // JPEG: a source's quantisation tables in place of quality's (see codecs::EncodeOptions).
  std::shared_ptr<const codecs::JpegSourceTables> jpegTables;
};

// What writing a page did.
struct PageWriteReport {
  bool grey = false;  // written as grey: the input was grey and the drawn page has no colour
};

// The encoder's options for a page written with these options.
codecs::EncodeOptions EncodeOptionsFor(const PageWriteOptions& options);

// Calls write with the rows of the drawn page and the metadata to write with them: joined again
// with the input's alpha where the format keeps it, or as grey rows when the input was grey and the
// watermark added no colour. False with a message when the rows cannot be had, else what write says.
using PageViewWriter = std::function<bool(const codecs::ImageView&, const codecs::ImageMetadata&)>;
bool WithPageView(const BitmapBuffer& drawn, const Page& input, const std::string& format, const PageViewWriter& write,
                  std::string& error, PageWriteReport* report = nullptr);

// Writes the drawn colour page with the input page's alpha and metadata, atomically.
bool WritePage(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& options,
               const std::string& path, std::string& error, PageWriteReport* report = nullptr);

}  // namespace qel::engine

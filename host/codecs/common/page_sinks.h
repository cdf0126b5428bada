// The per-format halves of PageWriter: each takes the pages of one file in order and ends the
// file. Formats whose sink lives in their own folder are made through the functions below.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/image_pages.h"

namespace qel::codecs {

struct PageWriter::Sink {
  virtual ~Sink() = default;
  virtual EncodeStatus Add(const ImageView& page, const detail::MetadataToWrite& metadata, int delay) = 0;
  virtual EncodeStatus Finish() = 0;
};

namespace detail {
// An AVIF image sequence, each frame with its delay.
std::unique_ptr<PageWriter::Sink> MakeAvifSequenceSink(std::FILE* file, const EncodeOptions& options);
// An animated JPEG XL, each frame with its delay, playing plays times (0: for ever).
std::unique_ptr<PageWriter::Sink> MakeJxlAnimationSink(std::FILE* file, const EncodeOptions& options, int plays);

// The rows as BGRA: the view itself when it has alpha, else a copy in storage with an opaque plane.
inline ImageView WithAlpha(const ImageView& page, std::vector<std::uint8_t>& storage) {
  if (page.layout == PixelLayout::Bgra32) return page;
  storage.resize(static_cast<std::size_t>(page.width) * page.height * 4);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const std::uint8_t* from = page.pixels + static_cast<std::size_t>(y) * page.stride;
    std::uint8_t* to = storage.data() + static_cast<std::size_t>(y) * page.width * 4;
    for (std::uint32_t x = 0; x < page.width; ++x, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
  }
  return ImageView{storage.data(), page.width, page.height, static_cast<std::size_t>(page.width) * 4,
                   PixelLayout::Bgra32};
}
}  // namespace detail

}  // namespace qel::codecs

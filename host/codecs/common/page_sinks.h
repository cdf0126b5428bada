// The per-format halves of PageWriter: each takes the pages of one file in order and ends the
// file. Formats whose sink lives in their own folder are made through the functions below.
#pragma once

#include <cstdio>
#include <memory>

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
}  // namespace detail

}  // namespace qel::codecs

// giflib's reading plumbing shared by the first-frame decoder and the frame reader: bytes come
// from a ByteSource, and the handle is closed by its owner.
#pragma once

#include <gif_lib.h>

#include <memory>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {

inline int ReadGifBytes(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<ByteSource*>(gif->UserData);
  return static_cast<int>(source->Read(out, static_cast<std::size_t>(count)));
}

struct GifReaderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifReader = std::unique_ptr<GifFileType, GifReaderCloser>;

}  // namespace qel::codecs::detail

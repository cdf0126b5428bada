// GIF encoding through giflib: one frame, palette from gif_palette (exact when the image has at
// most 256 colours, median cut otherwise), a transparent index for pixels with alpha below 128.
#include <gif_lib.h>

#include <memory>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/gif/gif_writing.h"

namespace qel::codecs::detail {
// Writes an image as a single-frame GIF. The pixels are first reduced to palette indices, then
// giflib's calls follow the order of the file: version, screen with the global palette, optional
// transparency block, image descriptor, rows, trailer. A failed step skips the ones after it
// through ok, but the encoder is closed in every case once opened.
EncodeStatus EncodeGif(const ImageView& image, const MetadataToWrite&, const EncodeOptions& options,
                       std::FILE* file) {
  // GIF stores widths and heights in 16 bits.
  if (image.width > 65535 || image.height > 65535) return EncodeStatus::TooLarge;
  IndexedImage indexed;
  QuantiseForGif(image, options.gifDither, indexed);
  const GifColourMap map = MakeGifColourMap(indexed);
  if (!map) return EncodeStatus::OutOfMemory;

  GifFileSink sink{file, false};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, WriteGifBytes, &error);
  if (gif == nullptr) return EncodeStatus::OutOfMemory;
  bool ok = true;
  // The transparency block needs the 89a version, and the choice must come before the screen
  // descriptor, which writes the header.
  EGifSetGifVersion(gif, indexed.transparentIndex >= 0);
  ok = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map.get()) == GIF_OK;
  // A graphic control extension applies to the image that follows it, so it goes out before the
  // descriptor.
  if (ok && indexed.transparentIndex >= 0) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = 0;
    control.TransparentColor = indexed.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false,
                              nullptr) == GIF_OK;
  for (std::uint32_t y = 0; ok && y < image.height; ++y)
    ok = EGifPutLine(gif, indexed.indices.data() + static_cast<std::size_t>(y) * image.width,
                     static_cast<int>(image.width)) == GIF_OK;
  // Closing also releases giflib's state, so it runs after a failure too.
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  // Tested first, so that a failed write is not reported as an encoder fault.
  if (sink.writeFailed) return EncodeStatus::WriteFailed;
  return ok && closed ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
}

}  // namespace qel::codecs::detail

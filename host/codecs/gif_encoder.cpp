// GIF encoding through giflib: one frame, palette from gif_palette (exact when the image has at
// most 256 colours, median cut otherwise), a transparent index for pixels with alpha below 128.
#include <gif_lib.h>

#include <memory>

#include "host/codecs/encoder_support.h"
#include "host/codecs/gif_palette.h"

namespace qel::codecs::detail {
namespace {

// Quantises the image, turns the palette into a giflib colour map and sends the screen, the
// optional transparency block and the rows to giflib in the order the format requires. Output
// reaches the FILE* through a callback that records short writes in a sink, which has to outlive
// the handle because closing writes too. That record decides between a write failure and an
// encoder failure at the end.
struct GifSink {
  std::FILE* file;
  bool writeFailed;
};

// The flag remembers a short write whatever giflib makes of the returned count.
int WriteToFile(GifFileType* gif, const GifByteType* data, int count) {
  auto* sink = static_cast<GifSink*>(gif->UserData);
  const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), sink->file);
  if (written != static_cast<std::size_t>(count)) sink->writeFailed = true;
  return static_cast<int>(written);
}

struct MapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

EncodeStatus EncodeGif(const ImageView& image, const MetadataToWrite&, const EncodeOptions& options,
                       std::FILE* file) {
  // GIF stores its dimensions in 16 bits.
  if (image.width > 65535 || image.height > 65535) return EncodeStatus::TooLarge;
  IndexedImage indexed;
  QuantiseForGif(image, options.gifDither, indexed);
  const int entries = static_cast<int>(indexed.palette.size() / 3);
  // A GIF colour table has a power-of-two size: 5 colours need a map of 8, and a single colour
  // gets 2.
  int mapSize = 2;
  while (mapSize < entries) mapSize *= 2;
  std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(mapSize, nullptr));
  if (!map) return EncodeStatus::OutOfMemory;
  for (int i = 0; i < mapSize; ++i) {
    GifColorType& colour = map->Colors[i];
    colour.Red = colour.Green = colour.Blue = 0;
    if (i < entries) {
      colour.Red = indexed.palette[i * 3];
      colour.Green = indexed.palette[i * 3 + 1];
      colour.Blue = indexed.palette[i * 3 + 2];
    }
  }

  GifSink sink{file, false};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, WriteToFile, &error);
  if (gif == nullptr) return EncodeStatus::OutOfMemory;
  bool ok = true;
  // The control extension belongs to GIF89a. The version is set before the screen description
  // because that call writes the header.
  EGifSetGifVersion(gif, indexed.transparentIndex >= 0);
  ok = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map.get()) == GIF_OK;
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
  // Closing also happens after a failure, since it frees the handle. It writes the end of the
  // file, so writeFailed is read only afterwards.
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  if (sink.writeFailed) return EncodeStatus::WriteFailed;
  return ok && closed ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
}

}  // namespace qel::codecs::detail

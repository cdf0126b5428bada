// GIF decoding through giflib: the first frame, drawn on the logical screen. A frame with a
// transparent colour, or one that leaves part of the screen uncovered, gives BGRA (uncovered and
// transparent pixels have alpha 0); otherwise BGR. An index past the colour table is corrupt.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/gif/gif_reading.h"

namespace qel::codecs::detail {
namespace {


// The transparent index named by a graphic control extension, or -1.
int TransparentIndex(const GifByteType* extension) {
  // extension[0] is the block length (4), then flags, delay (2 bytes), transparent index.
  if (extension == nullptr || extension[0] < 4) return -1;
  return (extension[1] & 0x01) ? extension[4] : -1;
}

DecodeStatus ReadFirstFrame(GifFileType* gif, const DecodeOptions& options, DecodedImage& image) {
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return DecodeStatus::Corrupt;
    if (record == TERMINATE_RECORD_TYPE) return DecodeStatus::Corrupt;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return DecodeStatus::Corrupt;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = TransparentIndex(block);
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return DecodeStatus::Corrupt;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return DecodeStatus::Corrupt;
    break;
  }

  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr || frame.Width <= 0 || frame.Height <= 0)
    return DecodeStatus::Corrupt;
  const std::uint32_t screenWidth = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const std::uint32_t screenHeight = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  const std::uint32_t left = static_cast<std::uint32_t>(frame.Left), top = static_cast<std::uint32_t>(frame.Top);
  const std::uint32_t frameWidth = static_cast<std::uint32_t>(frame.Width);
  const std::uint32_t frameHeight = static_cast<std::uint32_t>(frame.Height);
  // A frame is read whole, so its size is held to the pixel limit as well as the screen's.
  if (static_cast<std::uint64_t>(frameWidth) * frameHeight > options.maxPixels) return DecodeStatus::TooLarge;
  const bool coversScreen = left == 0 && top == 0 && frameWidth >= screenWidth && frameHeight >= screenHeight;
  const bool alpha = transparent >= 0 || !coversScreen;
  const PixelLayout layout = alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  const DecodeStatus allocated = AllocatePixels(screenWidth, screenHeight, layout, options, image, true);
  if (allocated != DecodeStatus::Ok) return allocated;

  std::vector<GifPixelType> line(frameWidth);
  // Interlaced frames store rows in four passes.
  static constexpr std::uint32_t kPassStart[] = {0, 4, 2, 1};
  static constexpr std::uint32_t kPassStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  const std::size_t bytes = BytesPerPixel(layout);
  const std::uint32_t visibleWidth = left < screenWidth ? std::min(frameWidth, screenWidth - left) : 0;
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t start = frame.Interlace ? kPassStart[pass] : 0;
    const std::uint32_t step = frame.Interlace ? kPassStep[pass] : 1;
    for (std::uint32_t row = start; row < frameHeight; row += step) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(frameWidth)) != GIF_OK) return DecodeStatus::Corrupt;
      const std::uint32_t y = top + row;
      if (y >= screenHeight) continue;
      std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + left * bytes;
      for (std::uint32_t x = 0; x < visibleWidth; ++x, out += bytes) {
        const int index = line[x];
        if (index == transparent) continue;  // stays 0 0 0 0
        if (index >= colours->ColorCount) return DecodeStatus::Corrupt;
        const GifColorType& colour = colours->Colors[index];
        out[0] = colour.Blue;
        out[1] = colour.Green;
        out[2] = colour.Red;
        if (alpha) out[3] = 255;
      }
    }
  }
  return DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecodeGif(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  int error = 0;
  GifReader gif(DGifOpen(&source, ReadGifBytes, &error));
  if (!gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? DecodeStatus::OutOfMemory : DecodeStatus::Corrupt;
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return DecodeStatus::Corrupt;
  if (static_cast<std::uint64_t>(gif->SWidth) * static_cast<std::uint64_t>(gif->SHeight) > options.maxPixels)
    return DecodeStatus::TooLarge;
  const DecodeStatus status = ReadFirstFrame(gif.get(), options, image);
  if (status != DecodeStatus::Ok) {
    image = DecodedImage{};
    return status;
  }
  image.format = FileFormat::Gif;
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail

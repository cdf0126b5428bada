// WebP decoding through libwebp, straight into BGR or BGRA rows (the latter when the file has
// alpha), or the first frame of an animation; EXIF, ICC and XMP come from the container's chunks
// through the demuxer.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {
namespace {

// Turns a whole WebP file held in memory into one picture plus optional metadata. The features
// read from the header pick the path: an animation goes through libwebp's animation decoder, whose
// canvas is copied row by row, while a still picture is decoded straight into the image's own
// rows. Both paths allocate the pixels from the header's size and hold a memory reservation while
// libwebp works. Metadata is read last, in a second pass over the same bytes, so those bytes must
// stay alive until the end.
void ReadMetadata(const std::uint8_t* bytes, std::size_t size, ImageMetadata& metadata) {
  WebPData data{bytes, size};
  WebPDemuxer* demuxer = WebPDemux(&data);
  if (demuxer == nullptr) return;
  // Only the first chunk of each name is taken; when there is none, the vector keeps what it held.
  // The payload is copied because the iterator points into memory it does not own.
  auto take = [&](const char* fourcc, std::vector<std::uint8_t>& out) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk)) {
      out.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  };
  take("EXIF", metadata.exif);
  take("ICCP", metadata.icc);
  take("XMP ", metadata.xmp);
  WebPDemuxDelete(demuxer);
  // EXIF payloads may carry JPEG's six-byte prefix; without it the block starts at the TIFF
  // header. For example, a 10-byte block of the prefix and "MM", 0, 42 shrinks to the last 4
  // bytes. The size test keeps the comparison inside shorter blocks.
  if (metadata.exif.size() >= 6 && std::equal(metadata.exif.begin(), metadata.exif.begin() + 6, "Exif\0\0"))
    metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
}

struct AnimationDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// An animation's first frame, as the canvas shows it; BGRA when the file has alpha.
DecodeStatus DecodeFirstFrame(const std::uint8_t* bytes, std::size_t size, const WebPBitstreamFeatures& features,
                              const DecodeOptions& options, DecodedImage& image) {
  // The size is checked, and the decoder's canvases reserved, before the decoder takes them.
  if (static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) > options.maxPixels)
    return DecodeStatus::TooLarge;
  // Counted as lossless whatever the frame uses, which gives the largest factor: a 100 x 50 canvas
  // reserves 5000 * 4 * 3 = 60000 bytes until return.
  const BudgetReservation canvases = ReserveForWebp(features.width, features.height, true, true);
  if (!canvases) return DecodeStatus::OutOfMemory;
  const PixelLayout layout = features.has_alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  DecodeStatus status = AllocatePixels(static_cast<std::uint32_t>(features.width),
                                       static_cast<std::uint32_t>(features.height), layout, options, image);
  if (status != DecodeStatus::Ok) return status;
  WebPAnimDecoderOptions decoderOptions;
  if (!WebPAnimDecoderOptionsInit(&decoderOptions)) return DecodeStatus::Corrupt;
  // The animation decoder only produces four-byte pixels, so BGRA is asked for even when the
  // output has three.
  decoderOptions.color_mode = MODE_BGRA;
  WebPData data{bytes, size};
  std::unique_ptr<WebPAnimDecoder, AnimationDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &decoderOptions));
  if (!decoder) return DecodeStatus::Corrupt;
  WebPAnimInfo info;
  // The copy below steps through the canvas by the image's width and height, so the two sizes must
  // agree or it would read out of bounds.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != image.width ||
      info.canvas_height != image.height)
    return DecodeStatus::Corrupt;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // The canvas belongs to the decoder and goes away with it, so the rows are copied out before
  // returning.
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) return DecodeStatus::Corrupt;
  const std::size_t bytesPerPixel = BytesPerPixel(layout);
  // Canvas rows are packed while the image's are stride bytes apart: at width 5, row 2 starts at
  // byte 40 of the canvas. Copying three of the four bytes drops alpha for BGR.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = canvas + static_cast<std::size_t>(y) * image.width * 4;
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4, out += bytesPerPixel)
      std::memcpy(out, in, bytesPerPixel);
  }
  return DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecodeWebp(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::vector<std::uint8_t> storage;
  // Declared at function level so that the file's bytes and their reservation outlast both
  // decoding and the metadata pass.
  BudgetReservation held;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (const DecodeStatus read = source.Whole(storage, held, bytes, size); read != DecodeStatus::Ok) return read;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) return DecodeStatus::Corrupt;
  if (features.width <= 0 || features.height <= 0) return DecodeStatus::Corrupt;
  if (features.has_animation) {
    const DecodeStatus status = DecodeFirstFrame(bytes, size, features, options, image);
    if (status != DecodeStatus::Ok) {
      // The first frame can fail after its pixels were allocated; the reset keeps a half-made
      // picture from reaching the caller.
      image = DecodedImage{};
      return status;
    }
    if (options.readMetadata) ReadMetadata(bytes, size, image.metadata);
    image.format = FileFormat::Webp;
    return DecodeStatus::Ok;
  }
  const PixelLayout layout = features.has_alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  DecodeStatus status = AllocatePixels(static_cast<std::uint32_t>(features.width),
                                       static_cast<std::uint32_t>(features.height), layout, options, image);
  if (status != DecodeStatus::Ok) return status;
  // In libwebp's features, format 2 means lossless; a lossy still picture makes the factor, and so
  // the reservation, zero.
  const BudgetReservation decoding = ReserveForWebp(features.width, features.height, features.format == 2, false);
  if (!decoding) {
    image = DecodedImage{};
    return DecodeStatus::OutOfMemory;
  }
  // libwebp gets the buffer's full size along with the stride, and refuses to decode if the rows
  // would not fit.
  const std::size_t total = image.stride * image.height;
  const int stride = static_cast<int>(image.stride);
  const std::uint8_t* decoded =
      features.has_alpha ? WebPDecodeBGRAInto(bytes, size, image.pixels.data(), total, stride)
                         : WebPDecodeBGRInto(bytes, size, image.pixels.data(), total, stride);
  if (decoded == nullptr) {
    image = DecodedImage{};
    return DecodeStatus::Corrupt;
  }
  if (options.readMetadata) ReadMetadata(bytes, size, image.metadata);
  image.format = FileFormat::Webp;
  return DecodeStatus::Ok;
}

// Both sides must be positive, as DecodeWebp checks first. They are widened before multiplying: a
// 16383 x 16383 lossless animation needs 268402689 * 12 bytes, more than a signed 32-bit integer
// holds.
BudgetReservation ReserveForWebp(int width, int height, bool lossless, bool animation) {
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  // Lossless pixels are decoded whole as 32-bit ARGB; an animation adds its two 32-bit canvases.
  return BudgetReservation(pixels * 4 * ((lossless ? 1 : 0) + (animation ? 2 : 0)));
}

void ReadWebpMetadata(const std::uint8_t* bytes, std::size_t size, ImageMetadata& metadata) {
  ReadMetadata(bytes, size, metadata);
}

}  // namespace qel::codecs::detail

// WebP encoding through libwebp: lossy at the quality asked for, or lossless; alpha kept. EXIF, ICC
// and XMP are added to the container through the muxer (for animations too); the resolution
// travels in the EXIF block.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/webp/webp_writing.h"

namespace qel::codecs::detail {
namespace {

// Encodes a picture into memory first, then writes it to the file in one go, so a failed encode
// leaves the file untouched. EncodeWebp imports the rows into a libwebp picture, collects the
// output in a memory writer and hands it to WriteWebpWithMetadata, which writes it as it is or
// rebuilds the container with extra chunks. Small guard structs free libwebp's buffers on every
// way out.
struct PictureFreer {
  WebPPicture* picture;
  ~PictureFreer() { WebPPictureFree(picture); }
};
struct WriterFreer {
  WebPMemoryWriter* writer;
  ~WriterFreer() { WebPMemoryWriterClear(writer); }
};

// Items are one byte long, so the returned count is in bytes and a short write shows as a
// mismatch.
bool WriteAll(std::FILE* file, const std::uint8_t* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, file) == size;
}

}  // namespace

EncodeStatus EncodeWebp(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return EncodeStatus::TooLarge;
  WebPConfig config;
  if (!WebPConfigInit(&config)) return EncodeStatus::EncoderFailed;
  config.quality = static_cast<float>(std::clamp(options.quality, 0, 100));
  config.lossless = options.losslessWebp ? 1 : 0;
  config.exact = 1;  // keep the colour under fully transparent pixels, as the other formats do
  // Only a count of exactly 1 turns threading off; any other value, 0 included, allows it.
  config.thread_level = options.threads == 1 ? 0 : 1;
  if (!WebPValidateConfig(&config)) return EncodeStatus::EncoderFailed;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return EncodeStatus::EncoderFailed;
  PictureFreer pictureFreer{&picture};
  // Must be set before the import, which fills either ARGB or YUV planes according to it.
  picture.use_argb = options.losslessWebp ? 1 : 0;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.stride);
  const int imported = image.layout == PixelLayout::Bgra32 ? WebPPictureImportBGRA(&picture, image.pixels, stride)
                                                           : WebPPictureImportBGR(&picture, image.pixels, stride);
  if (!imported) return EncodeStatus::OutOfMemory;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  WriterFreer writerFreer{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    return picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? EncodeStatus::OutOfMemory : EncodeStatus::EncoderFailed;

  // The writer still owns these bytes; its guard clears them only after this call has returned.
  return WriteWebpWithMetadata(writer.mem, writer.size, metadata, file);
}

EncodeStatus WriteWebpWithMetadata(const std::uint8_t* bytes, std::size_t size, const MetadataToWrite& metadata,
                                   std::FILE* file) {
  // WebP has no resolution field: the resolution goes into the EXIF block.
  std::vector<std::uint8_t> exif = metadata.exif;
  // Works on the copy, leaving the caller's metadata alone, and comes before the emptiness test so
  // that a block filled here counts as metadata.
  if (metadata.dpiX > 0 && metadata.dpiY > 0) WriteExifResolution(exif, metadata.dpiX, metadata.dpiY);
  if (exif.empty() && metadata.icc.empty() && metadata.xmp.empty())
    return WriteAll(file, bytes, size) ? EncodeStatus::Ok : EncodeStatus::WriteFailed;

  WebPData encoded{bytes, size};
  // The 0 means the muxer refers to the encoded bytes without copying them, so they must stay
  // valid until assembly is done.
  WebPMux* mux = WebPMuxCreate(&encoded, 0);
  if (mux == nullptr) return EncodeStatus::EncoderFailed;
  bool ok = true;
  auto add = [&](const char* fourcc, const std::vector<std::uint8_t>& data) {
    if (data.empty()) return;
    WebPData chunk{data.data(), data.size()};
    // Once one chunk fails, ok stays false and later ones are skipped, yet control still reaches
    // the clean-up below.
    ok = ok && WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  add("EXIF", exif);
  add("ICCP", metadata.icc);
  add("XMP ", metadata.xmp);
  // Starts out empty so that clearing it is harmless when assembly is skipped.
  WebPData assembled{nullptr, 0};
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  // The assembled file has its own buffer, so the muxer can go before the write.
  WebPMuxDelete(mux);
  EncodeStatus status = ok ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
  if (ok && !WriteAll(file, assembled.bytes, assembled.size)) status = EncodeStatus::WriteFailed;
  WebPDataClear(&assembled);
  return status;
}

}  // namespace qel::codecs::detail

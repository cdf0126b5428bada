// AVIF decoding through libavif: the file is read whole and its image (the first frame of an
// image sequence, which the frame reader reads frame by frame) converted from YUV into BGR, or
// BGRA when it has alpha; deeper samples come down to 8 bits. The ICC profile, EXIF and XMP come
// from the container, the orientation from its rotation and mirror.
#include <cstring>
#include <string>
#include <vector>

#include "host/codecs/avif/avif_reading.h"
#include "host/codecs/common/exif_payload.h"
#include "host/codecs/common/unsupported_variant.h"

namespace qel::codecs::detail {
namespace {

DecodeStatus StatusOf(avifResult result) {
  switch (result) {
    case AVIF_RESULT_OK: return DecodeStatus::Ok;
    case AVIF_RESULT_OUT_OF_MEMORY: return DecodeStatus::OutOfMemory;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED: return DecodeStatus::Unsupported;
    default: return DecodeStatus::Corrupt;
  }
}

// A failure of libavif as a status; an unsupported coding is named for the message.
DecodeStatus Failed(avifResult result, const DecodeOptions& options) {
  const DecodeStatus status = StatusOf(result);
  return status == DecodeStatus::Unsupported
             ? RefuseVariant(options, std::string("an AVIF coding that libavif cannot decode here (") +
                                          avifResultToString(result) + ")")
             : status;
}

// The EXIF orientation (1..8) that the container's rotation (irot, applied first) and mirror (imir)
// describe; libavif leaves the pixels as stored.
int OrientationOf(const avifImage& image) {
  const int angle = (image.transformFlags & AVIF_TRANSFORM_IROT) ? image.irot.angle & 3 : 0;
  const int mirror = (image.transformFlags & AVIF_TRANSFORM_IMIR) ? (image.imir.mode & 1) : -1;
  // Rows: the anticlockwise quarter turns; columns: no mirror, top-bottom, left-right.
  static constexpr int kOrientations[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  return kOrientations[angle][mirror + 1];
}

}  // namespace

DecodeStatus OpenAvifDecoder(const std::uint8_t* bytes, std::size_t size, const DecodeOptions& options,
                             std::unique_ptr<avifDecoder, AvifDecoderDeleter>& decoder) {
  decoder.reset(avifDecoderCreate());
  if (!decoder) return DecodeStatus::OutOfMemory;
  decoder->ignoreExif = options.readMetadata ? AVIF_FALSE : AVIF_TRUE;
  decoder->ignoreXMP = options.readMetadata ? AVIF_FALSE : AVIF_TRUE;
  if (avifDecoderSetIOMemory(decoder.get(), bytes, size) != AVIF_RESULT_OK) return DecodeStatus::Corrupt;
  if (const avifResult parsed = avifDecoderParse(decoder.get()); parsed != AVIF_RESULT_OK) return Failed(parsed, options);
  const avifImage* header = decoder->image;
  if (header->width == 0 || header->height == 0) return DecodeStatus::Corrupt;
  if (std::uint64_t{header->width} * header->height > options.maxPixels) return DecodeStatus::TooLarge;
  return DecodeStatus::Ok;
}

DecodeStatus ConvertAvifImage(const avifImage& decoded, const DecodeOptions& options, DecodedImage& image) {
  const bool alpha = decoded.alphaPlane != nullptr;
  const PixelLayout layout = alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  if (const DecodeStatus status = AllocatePixels(decoded.width, decoded.height, layout, options, image);
      status != DecodeStatus::Ok)
    return status;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, &decoded);
  rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.depth = 8;
  rgb.pixels = image.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(image.stride);
  if (const avifResult converted = avifImageYUVToRGB(&decoded, &rgb); converted != AVIF_RESULT_OK) {
    image = DecodedImage{};
    return Failed(converted, options);
  }
  image.format = FileFormat::Avif;
  ImageMetadata& metadata = image.metadata;
  metadata.storedBits = static_cast<int>(decoded.depth);
  metadata.orientation = OrientationOf(decoded);
  // Grey (YUV 4:0:0) pixels come out as RGB; a grey profile no longer describes them and is dropped.
  const bool greyProfile = decoded.icc.size >= 20 && std::memcmp(decoded.icc.data + 16, "GRAY", 4) == 0;
  if (decoded.icc.size > 0 && !greyProfile) metadata.icc.assign(decoded.icc.data, decoded.icc.data + decoded.icc.size);
  if (options.readMetadata) {
    if (decoded.exif.size > 0) metadata.exif = ExifBlockOfPayload(decoded.exif.data, decoded.exif.size);
    if (decoded.xmp.size > 0) metadata.xmp.assign(decoded.xmp.data, decoded.xmp.data + decoded.xmp.size);
  }
  return DecodeStatus::Ok;
}

DecodeStatus DecodeAvif(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::vector<std::uint8_t> storage;
  BudgetReservation held;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (const DecodeStatus read = source.Whole(storage, held, bytes, size); read != DecodeStatus::Ok) return read;
  std::unique_ptr<avifDecoder, AvifDecoderDeleter> decoder;
  if (const DecodeStatus status = OpenAvifDecoder(bytes, size, options, decoder); status != DecodeStatus::Ok)
    return status;
  if (const avifResult next = avifDecoderNextImage(decoder.get()); next != AVIF_RESULT_OK) return Failed(next, options);
  return ConvertAvifImage(*decoder->image, options, image);
}

}  // namespace qel::codecs::detail

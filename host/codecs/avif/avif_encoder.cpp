// AVIF encoding through libavif: BGR or BGRA rows become 4:4:4 YUV (lossless: the identity matrix
// and quantizer 0), --quality is mapped onto the AV1 quantizer, and the ICC profile, EXIF and XMP
// go into the container. The whole file is assembled in memory, then written.
#include <algorithm>
#include <thread>
#include <vector>

#include "host/codecs/avif/avif_writing.h"

namespace qel::codecs::detail {
namespace {

struct RwDataFreer {
  avifRWData* data;
  ~RwDataFreer() { avifRWDataFree(data); }
};

// Records the orientation as the container's rotation (irot) and mirror (imir), which is what
// AVIF readers apply; the EXIF orientation alone is not.
void SetOrientation(avifImage& image, int orientation) {
  struct Turn {
    int angle;   // anticlockwise quarter turns
    int mirror;  // -1 none, 0 top-bottom, 1 left-right
  };
  static constexpr Turn kTurns[8] = {{0, -1}, {0, 1}, {2, -1}, {0, 0}, {1, 0}, {3, -1}, {1, 1}, {1, -1}};
  const Turn turn = kTurns[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
  image.transformFlags &= ~static_cast<avifTransformFlags>(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
  if (turn.angle != 0) {
    image.transformFlags |= AVIF_TRANSFORM_IROT;
    image.irot.angle = static_cast<std::uint8_t>(turn.angle);
  }
  if (turn.mirror >= 0) {
    image.transformFlags |= AVIF_TRANSFORM_IMIR;
    image.imir.mode = static_cast<std::uint8_t>(turn.mirror);
  }
}

}  // namespace

EncodeStatus AvifStatusOf(avifResult result) {
  if (result == AVIF_RESULT_OK) return EncodeStatus::Ok;
  return result == AVIF_RESULT_OUT_OF_MEMORY ? EncodeStatus::OutOfMemory : EncodeStatus::EncoderFailed;
}

EncodeStatus MakeAvifImage(const ImageView& view, const MetadataToWrite& metadata, bool lossless,
                           std::unique_ptr<avifImage, AvifImageDeleter>& image) {
  // AV1 frames are at most 65536 pixels a side.
  if (view.width > 65536 || view.height > 65536) return EncodeStatus::TooLarge;
  image.reset(avifImageCreate(view.width, view.height, 8, AVIF_PIXEL_FORMAT_YUV444));
  if (!image) return EncodeStatus::OutOfMemory;
  image->yuvRange = AVIF_RANGE_FULL;
  if (lossless) image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = view.layout == PixelLayout::Bgra32 ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.depth = 8;
  rgb.pixels = const_cast<std::uint8_t*>(view.pixels);
  rgb.rowBytes = static_cast<std::uint32_t>(view.stride);
  if (const avifResult converted = avifImageRGBToYUV(image.get(), &rgb); converted != AVIF_RESULT_OK)
    return AvifStatusOf(converted);
  if (!metadata.icc.empty()) avifImageSetProfileICC(image.get(), metadata.icc.data(), metadata.icc.size());
  // AVIF has no resolution field: the resolution goes into the EXIF block, as for WebP.
  std::vector<std::uint8_t> exif = metadata.exif;
  if (metadata.dpiX > 0 && metadata.dpiY > 0) WriteExifResolution(exif, metadata.dpiX, metadata.dpiY);
  if (!exif.empty()) avifImageSetMetadataExif(image.get(), exif.data(), exif.size());
  if (!metadata.xmp.empty()) avifImageSetMetadataXMP(image.get(), metadata.xmp.data(), metadata.xmp.size());
  SetOrientation(*image, metadata.orientation);
  return EncodeStatus::Ok;
}

std::unique_ptr<avifEncoder, AvifEncoderDeleter> MakeAvifEncoder(const EncodeOptions& options) {
  std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return encoder;
  // Quality 100 is quantizer 0, quality 1 the coarsest quantizer (63).
  const int quantizer =
      options.lossless ? AVIF_QUANTIZER_LOSSLESS
                       : std::clamp((100 - std::clamp(options.quality, 1, 100)) * AVIF_QUANTIZER_WORST_QUALITY / 99, 0,
                                    AVIF_QUANTIZER_WORST_QUALITY);
  encoder->minQuantizer = encoder->maxQuantizer = quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = options.lossless ? AVIF_QUANTIZER_LOSSLESS : quantizer;
  encoder->maxThreads = static_cast<int>(options.threads != 0 ? options.threads
                                                              : std::max(1u, std::thread::hardware_concurrency()));
  encoder->speed = 6;
  return encoder;
}

EncodeStatus EncodeAvif(const ImageView& view, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  std::unique_ptr<avifImage, AvifImageDeleter> image;
  if (const EncodeStatus status = MakeAvifImage(view, metadata, options.lossless, image); status != EncodeStatus::Ok)
    return status;
  const std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder = MakeAvifEncoder(options);
  if (!encoder) return EncodeStatus::OutOfMemory;
  avifRWData output = AVIF_DATA_EMPTY;
  RwDataFreer outputFreer{&output};
  if (const avifResult written = avifEncoderWrite(encoder.get(), image.get(), &output); written != AVIF_RESULT_OK)
    return AvifStatusOf(written);
  return std::fwrite(output.data, 1, output.size, file) == output.size ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
}

}  // namespace qel::codecs::detail

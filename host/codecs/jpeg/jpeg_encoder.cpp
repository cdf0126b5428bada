// JPEG encoding through libjpeg-turbo straight from BGR or BGRA rows (JCS_EXT_BGR/BGRX; JPEG has no
// alpha, so it is dropped): baseline, 4:2:0 chroma, the quality asked for, JFIF density, EXIF and
// XMP in APP1, ICC in APP2. Large images go to the strip-parallel encoder when more than one thread
// is allowed. Errors longjmp back into WriteJpeg, whose frame holds no destructors.

#include <new>
#include <vector>

#include "host/codecs/jpeg/jpeg_compressor.h"
#include "host/codecs/jpeg/parallel_jpeg.h"

namespace qel::codecs::detail {
namespace {

struct JpegWrite {
  const ImageView* image;
  const MetadataToWrite* metadata;
  const JpegSettings* settings;
  std::vector<JOCTET>* scratch;  // a marker's signature plus data
  EncodeStatus status;
};

void WriteJpeg(jpeg_compress_struct& info, JpegError& error, JpegFileDestination& destination, JpegWrite& write) {
  if (setjmp(error.jump)) {
    write.status = destination.writeFailed ? EncodeStatus::WriteFailed : StatusOfJpegError(error);
    return;
  }
  jpeg_create_compress(&info);
  info.dest = &destination.manager;
  ConfigureJpegCompressor(info, *write.image, write.image->height, *write.settings, *write.metadata);
  jpeg_start_compress(&info, TRUE);
  WriteJpegMetadataMarkers(info, *write.metadata, *write.scratch);
  WriteJpegRows(info, *write.image, 0);
  jpeg_finish_compress(&info);
  write.status = EncodeStatus::Ok;
}

}  // namespace

EncodeStatus EncodeJpegSerial(const ImageView& image, const MetadataToWrite& metadata, const JpegSettings& settings,
                              std::FILE* file) {
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return EncodeStatus::TooLarge;
  std::vector<JOCTET> buffer(kJpegOutputChunk);
  std::vector<JOCTET> scratch;
  jpeg_compress_struct info{};
  JpegError error{};
  InstallJpegError(info, error);
  JpegFileDestination destination{};
  PrepareJpegFileDestination(destination, file, buffer.data());
  JpegWrite write{&image, &metadata, &settings, &scratch, EncodeStatus::EncoderFailed};
  try {
    WriteJpeg(info, error, destination, write);
  } catch (const std::bad_alloc&) {
    write.status = EncodeStatus::OutOfMemory;
  }
  jpeg_destroy_compress(&info);
  return write.status;
}

EncodeStatus EncodeJpeg(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  const JpegSettings settings = JpegSettingsFor(options);
  // The strip plan assumes colour's MCUs; grey pages (a third of the work) stay on one thread.
  if (image.layout != PixelLayout::Grey8 && JpegParallelPays(image, options.threads))
    return EncodeJpegParallel(image, metadata, settings, options.threads, 0, file);
  return EncodeJpegSerial(image, metadata, settings, file);
}

}  // namespace qel::codecs::detail

// JPEG encoding through libjpeg-turbo straight from BGR or BGRA rows (JCS_EXT_BGR/BGRX; JPEG has no
// alpha, so it is dropped): baseline, 4:2:0 chroma, the quality asked for, JFIF density, EXIF and
// XMP in APP1, ICC in APP2. Large images go to the strip-parallel encoder when more than one thread
// is allowed. Errors longjmp back into WriteJpeg, whose frame holds no destructors.
#include <jerror.h>

#include <new>
#include <vector>

#include "host/codecs/jpeg_compressor.h"
#include "host/codecs/parallel_jpeg.h"

namespace qel::codecs::detail {
namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;

struct JpegDestination {
  jpeg_destination_mgr manager;
  std::FILE* file;
  JOCTET* buffer;
  bool writeFailed;
};

void InitDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = kOutputChunk;
}

boolean EmptyOutput(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
  if (std::fwrite(destination->buffer, 1, kOutputChunk, destination->file) != kOutputChunk) {
    destination->writeFailed = true;
    ERREXIT(info, JERR_FILE_WRITE);
  }
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = kOutputChunk;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegDestination*>(info->dest);
  const std::size_t used = kOutputChunk - destination->manager.free_in_buffer;
  if (used > 0 && std::fwrite(destination->buffer, 1, used, destination->file) != used) {
    destination->writeFailed = true;
    ERREXIT(info, JERR_FILE_WRITE);
  }
}

struct JpegWrite {
  const ImageView* image;
  const MetadataToWrite* metadata;
  const JpegSettings* settings;
  std::vector<JOCTET>* scratch;  // a marker's signature plus data
  EncodeStatus status;
};

void WriteJpeg(jpeg_compress_struct& info, JpegError& error, JpegDestination& destination, JpegWrite& write) {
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
  std::vector<JOCTET> buffer(kOutputChunk);
  std::vector<JOCTET> scratch;
  jpeg_compress_struct info{};
  JpegError error{};
  InstallJpegError(info, error);
  JpegDestination destination{};
  destination.manager.init_destination = InitDestination;
  destination.manager.empty_output_buffer = EmptyOutput;
  destination.manager.term_destination = TermDestination;
  destination.file = file;
  destination.buffer = buffer.data();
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

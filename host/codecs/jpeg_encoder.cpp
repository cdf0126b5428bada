// JPEG encoding through libjpeg-turbo straight from BGR or BGRA rows (JCS_EXT_BGR/BGRX; JPEG has no
// alpha, so it is dropped): baseline, 4:2:0 chroma, the quality asked for, JFIF density, EXIF and
// XMP in APP1, ICC in APP2. Errors longjmp back into WriteJpeg, whose frame holds no destructors.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/encoder_support.h"

namespace qel::codecs::detail {
namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr std::size_t kMaxMarkerData = 65533;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

struct JpegDestination {
  jpeg_destination_mgr manager;
  std::FILE* file;
  JOCTET* buffer;
  bool writeFailed;
};

void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void SilentMessage(j_common_ptr, int) {}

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
  const EncodeOptions* options;
  std::vector<JOCTET>* scratch;  // a marker's signature plus data
  EncodeStatus status;
};

void WriteSignedMarker(j_compress_ptr info, const char* signature, std::size_t signatureLength,
                       const std::vector<std::uint8_t>& data, std::vector<JOCTET>& scratch) {
  if (data.empty() || data.size() + signatureLength > kMaxMarkerData) return;  // too long for one marker
  scratch.assign(signature, signature + signatureLength);
  scratch.insert(scratch.end(), data.begin(), data.end());
  jpeg_write_marker(info, JPEG_APP0 + 1, scratch.data(), static_cast<unsigned int>(scratch.size()));
}

void WriteJpeg(jpeg_compress_struct& info, JpegError& error, JpegDestination& destination, JpegWrite& write) {
  if (setjmp(error.jump)) {
    write.status = destination.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
    return;
  }
  const ImageView& image = *write.image;
  const MetadataToWrite& metadata = *write.metadata;
  jpeg_create_compress(&info);
  info.dest = &destination.manager;
  info.image_width = image.width;
  info.image_height = image.height;
  const bool alpha = image.layout == PixelLayout::Bgra32;
  info.input_components = alpha ? 4 : 3;
  info.in_color_space = alpha ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(write.options->quality, 1, 100), TRUE);
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = FALSE;
  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiX), 1, 65535));
    info.Y_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiY), 1, 65535));
  }
  jpeg_start_compress(&info, TRUE);
  WriteSignedMarker(&info, "Exif\0\0", 6, metadata.exif, *write.scratch);
  WriteSignedMarker(&info, "http://ns.adobe.com/xap/1.0/", 29, metadata.xmp, *write.scratch);
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&info, metadata.icc.data(), static_cast<unsigned int>(metadata.icc.size()));
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[16];
    JDIMENSION count = 0;
    while (count < 16 && info.next_scanline + count < info.image_height) {
      rows[count] = const_cast<JSAMPROW>(image.pixels + static_cast<std::size_t>(info.next_scanline + count) * image.stride);
      ++count;
    }
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  write.status = EncodeStatus::Ok;
}

}  // namespace

EncodeStatus EncodeJpeg(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return EncodeStatus::TooLarge;
  std::vector<JOCTET> buffer(kOutputChunk);
  std::vector<JOCTET> scratch;
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ErrorExit;
  error.manager.emit_message = SilentMessage;
  JpegDestination destination{};
  destination.manager.init_destination = InitDestination;
  destination.manager.empty_output_buffer = EmptyOutput;
  destination.manager.term_destination = TermDestination;
  destination.file = file;
  destination.buffer = buffer.data();
  JpegWrite write{&image, &metadata, &options, &scratch, EncodeStatus::EncoderFailed};
  try {
    WriteJpeg(info, error, destination, write);
  } catch (const std::bad_alloc&) {
    write.status = EncodeStatus::OutOfMemory;
  }
  jpeg_destroy_compress(&info);
  return write.status;
}

}  // namespace qel::codecs::detail

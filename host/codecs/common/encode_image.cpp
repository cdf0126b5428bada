// The encoding entry points: arguments are checked, the metadata prepared, the format's encoder
// run, and the file flushed so that a full disk is reported rather than lost.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/metadata_privacy.h"

namespace qel::codecs {
namespace detail {

// Builds the metadata an encoder is to write, hands image and metadata to the encoder the options
// select, and reduces the outcome to one status. EncodeToPath opens the file and calls
// EncodeToFile, which checks the view, calls PrepareMetadata and dispatches on the format.
// EncodeToFile leaves the stream open for its caller; EncodeToPath closes its own and removes the
// file on failure. The stream's error flag is shared state: it is consulted after the encoder
// returns and can override the encoder's status.
MetadataToWrite PrepareMetadata(const ImageMetadata* metadata, const EncodeOptions& options) {
  MetadataToWrite out;
  if (metadata == nullptr) return out;
  // Both axes must be positive; with only one known, both stay 0, which means no resolution.
  if (options.writeResolution && metadata->dpiX > 0 && metadata->dpiY > 0) {
    out.dpiX = metadata->dpiX;
    out.dpiY = metadata->dpiY;
  }
  if (options.writeMetadata) {
    // A value outside 1..8 leaves the default of 1, as do pixels already turned.
    if (!options.pixelsOriented && metadata->orientation >= 1 && metadata->orientation <= 8)
      out.orientation = metadata->orientation;
    out.exif = metadata->exif;
    // The size test comes first so that the comparison never reads past a short block.
    if (out.exif.size() >= 6 && std::equal(out.exif.begin(), out.exif.begin() + 6, "Exif\0\0"))
      out.exif.erase(out.exif.begin(), out.exif.begin() + 6);
    // Needs the prefix gone, since the block must start at its TIFF header. A false result means
    // there is no orientation tag to reset, so it is ignored.
    if (options.pixelsOriented) WriteExifOrientation(out.exif, 1);
    out.icc = metadata->icc;
    out.xmp = metadata->xmp;
    out.tiffCompression = metadata->tiffCompression;
    out.iptc = metadata->iptc;
  }
  // Runs last, on what was copied above. Resolution, orientation and TIFF compression survive it,
  // and the ICC profile goes only when stripIcc is set too.
  if (options.stripMetadata) {
    out.exif = ExifBlockKeeping(out.exif, options.keepExifTags);
    out.xmp.clear();
    out.iptc.clear();
    if (options.stripIcc) out.icc.clear();
  }
  return out;
}

}  // namespace

EncodeStatus EncodeToFile(const ImageView& image, const ImageMetadata* metadata, const EncodeOptions& options,
                          std::FILE* file) {
  if (file == nullptr || image.pixels == nullptr || image.width == 0 || image.height == 0)
    return EncodeStatus::InvalidArgument;
  // Grey rows go only to the formats that store grey.
  if (image.layout == PixelLayout::Grey8 && options.format != FileFormat::Png && options.format != FileFormat::Jpeg &&
      options.format != FileFormat::Tiff)
    return EncodeStatus::InvalidArgument;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * detail::BytesPerPixel(image.layout);
  // Five Bgr24 pixels need 15 bytes, so a stride of 16 passes and 12 is refused.
  if (image.stride < rowBytes) return EncodeStatus::InvalidArgument;
  if (options.format == FileFormat::Unknown) return EncodeStatus::InvalidArgument;
  EncodeStatus status = EncodeStatus::InvalidArgument;
  // Preparing the metadata copies vectors, so it sits inside the try along with the encoders.
  try {
    const detail::MetadataToWrite toWrite = detail::PrepareMetadata(metadata, options);
    switch (options.format) {
      case FileFormat::Png: status = detail::EncodePng(image, toWrite, options, file); break;
      case FileFormat::Jpeg: status = detail::EncodeJpeg(image, toWrite, options, file); break;
      case FileFormat::Tiff: status = detail::EncodeTiff(image, toWrite, options, file); break;
      case FileFormat::Webp: status = detail::EncodeWebp(image, toWrite, options, file); break;
      case FileFormat::Bmp: status = detail::EncodeBmp(image, toWrite, options, file); break;
      case FileFormat::Gif: status = detail::EncodeGif(image, toWrite, options, file); break;
      case FileFormat::Avif: status = detail::EncodeAvif(image, toWrite, options, file); break;
      case FileFormat::Heif: status = detail::EncodeHeif(image, toWrite, options, file); break;
      case FileFormat::Jxl: status = detail::EncodeJxl(image, toWrite, options, file); break;
      case FileFormat::Unknown: break;
    }
  } catch (const std::bad_alloc&) {
    status = EncodeStatus::OutOfMemory;
  }
  // A library that saw its writes or seeks fail may call it its own error; the stream knows better.
  if (status != EncodeStatus::Ok) return std::ferror(file) ? EncodeStatus::WriteFailed : status;
  // Buffered bytes may reach the disk only here, so a full disk can first show at this point.
  if (std::fflush(file) != 0 || std::ferror(file)) return EncodeStatus::WriteFailed;
  return EncodeStatus::Ok;
}

EncodeStatus EncodeToPath(const ImageView& image, const ImageMetadata* metadata, const EncodeOptions& options,
                          const std::string& utf8Path) {
  std::FILE* file = std::fopen(utf8Path.c_str(), "wb");
  if (file == nullptr) return EncodeStatus::WriteFailed;
  EncodeStatus status = EncodeToFile(image, metadata, options, file);
  // The close comes first in the condition so that it runs whatever the status; an earlier failure
  // keeps its own status.
  if (std::fclose(file) != 0 && status == EncodeStatus::Ok) status = EncodeStatus::WriteFailed;
  if (status != EncodeStatus::Ok) unlink(utf8Path.c_str());
  return status;
}

// Returns string literals, which the caller must not free. The final return serves values outside
// the enumeration.
const char* DescribeStatus(EncodeStatus status) {
  switch (status) {
    case EncodeStatus::Ok: return "written";
    case EncodeStatus::InvalidArgument: return "nothing to write: no pixels, a zero size or an unknown format";
    case EncodeStatus::TooLarge: return "the image is too large for the output format";
    case EncodeStatus::WriteFailed: return "the file could not be written";
    case EncodeStatus::OutOfMemory: return "out of memory while encoding";
    case EncodeStatus::EncoderFailed: return "the encoder refused the image";
    case EncodeStatus::Unsupported:
      return "this build cannot write the format (its codec module libqelmoderncodecs.so is missing, or libheif "
             "has no HEVC encoder for HEIC)";
  }
  return "unknown status";
}

}  // namespace qel::codecs

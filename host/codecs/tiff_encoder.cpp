// TIFF encoding through libtiff: 8-bit RGB or RGBA (unassociated alpha) in strips of about 256 KiB,
// deflate-compressed with horizontal prediction; orientation, resolution in inches, ICC and XMP as
// their tags; the EXIF block's EXIF directory as the file's own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/encoder_support.h"
#include "host/codecs/exif_directory.h"
#include "host/codecs/tiff_io.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {
namespace {

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Writes the EXIF block's EXIF directory at the end of the file (libtiff puts its own directory
// after it) and points the image's directory at it. A block it cannot copy is left out.
EncodeStatus AppendExifDirectory(TIFF* tiff, TiffFileSink& sink, const std::vector<std::uint8_t>& exif,
                                 std::size_t start, std::uint64_t offset, bool bigEndian) {
  const std::uint8_t* block = exif.data() + start;
  const std::size_t size = exif.size() - start;
  const ReadAt read = [block, size](std::uint64_t at, std::size_t count, std::uint8_t* out) {
    if (at > size || size - at < count) return false;
    std::memcpy(out, block + at, count);
    return true;
  };
  if (fseeko(sink.file, 0, SEEK_END) != 0) return EncodeStatus::WriteFailed;
  long long end = ftello(sink.file) - sink.base;
  if (end < 0) return EncodeStatus::WriteFailed;
  if (end & 1) {
    if (std::fputc(0, sink.file) == EOF) return EncodeStatus::WriteFailed;
    ++end;
  }
  if (end > 0x7FFFFFFFLL) return EncodeStatus::Ok;  // past what a classic TIFF offset can name
  std::vector<std::uint8_t> directory;
  if (!CopyExifDirectory(read, offset, bigEndian, static_cast<std::uint32_t>(end), directory)) return EncodeStatus::Ok;
  if (std::fwrite(directory.data(), 1, directory.size(), sink.file) != directory.size())
    return EncodeStatus::WriteFailed;
  TIFFSetField(tiff, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(end));
  return EncodeStatus::Ok;
}

}  // namespace

EncodeStatus EncodeTiff(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  TiffErrors errors;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> tiffOptions(MakeTiffOptions(errors));
  if (!tiffOptions) return EncodeStatus::OutOfMemory;
  // The file takes the EXIF block's byte order, so that its directory is copied as it is.
  std::uint64_t exifOffset = 0;
  bool exifBigEndian = false;
  std::size_t exifStart = 0;
  const bool hasExif = FindExifDirectory(metadata.exif, exifOffset, exifBigEndian, exifStart);
  TiffFileSink sink;
  sink.file = file;
  TIFF* tiff = OpenTiffForWriting(sink, tiffOptions.get(), hasExif && exifBigEndian);
  if (tiff == nullptr) return EncodeStatus::WriteFailed;

  const bool alpha = image.layout == PixelLayout::Bgra32;
  const bool grey = image.layout == PixelLayout::Grey8;
  const std::uint16_t samples = grey ? 1 : alpha ? 4 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * samples;
  const std::uint32_t rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::size_t>((256 * 1024) / rowBytes, 1, image.height));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(metadata.orientation));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, std::clamp(options.pngCompressionLevel, 1, 9));
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(metadata.dpiX));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(metadata.dpiY));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (!metadata.icc.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()), metadata.icc.data());
  // libtiff (4.5) takes the IPTC tag as bytes, its count in bytes.
  if (!metadata.iptc.empty())
    TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(metadata.iptc.size()), metadata.iptc.data());
  if (!metadata.xmp.empty())
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());

  std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
  EncodeStatus status = EncodeStatus::Ok;
  for (std::uint32_t top = 0; top < image.height && status == EncodeStatus::Ok; top += rowsPerStrip) {
    const std::uint32_t rows = std::min(rowsPerStrip, image.height - top);
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::uint8_t* from = image.pixels + static_cast<std::size_t>(top + row) * image.stride;
      if (grey) std::memcpy(strip.data() + row * rowBytes, from, rowBytes);
      else pixels::SwapRedAndBlue(from, strip.data() + row * rowBytes, image.width, samples);
    }
    if (TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), strip.data(),
                              static_cast<tmsize_t>(rows * rowBytes)) < 0)
      status = sink.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
  }
  if (status == EncodeStatus::Ok && hasExif) status = AppendExifDirectory(tiff, sink, metadata.exif, exifStart, exifOffset, exifBigEndian);
  if (status == EncodeStatus::Ok && !TIFFWriteDirectory(tiff))
    status = sink.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
  TIFFClose(tiff);
  if (status == EncodeStatus::Ok && (sink.writeFailed || errors.failed))
    status = sink.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
  // Leave the file positioned after the TIFF.
  if (status == EncodeStatus::Ok && fseeko(file, 0, SEEK_END) != 0) status = EncodeStatus::WriteFailed;
  return status;
}

}  // namespace qel::codecs::detail

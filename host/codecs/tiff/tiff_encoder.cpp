// TIFF encoding through libtiff: 8-bit grey, RGB or RGBA (unassociated alpha) in strips of about
// 256 KiB, deflate-compressed with horizontal prediction (a page of a document in its own compression);
// orientation, resolution in inches, ICC, IPTC and XMP as their tags; the EXIF block's EXIF directory as
// the file's own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/metadata/exif_directory.h"
#include "host/codecs/tiff/tiff_descriptive_tags.h"
#include "host/codecs/tiff/tiff_io.h"
#include "host/codecs/tiff/tiff_strip_writer.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {
namespace {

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

// The tags a page carries besides its layout and compression: unassociated alpha when it has alpha,
// the resolution in inches, ICC, IPTC and XMP when the metadata holds them, and the EXIF block's
// descriptive tags (Artist, Copyright, Make, ...), which a TIFF keeps in its own directory.
void SetTiffAlphaAndMetadataTags(TIFF* tiff, bool alpha, const MetadataToWrite& metadata) {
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
  SetTiffDescriptiveTags(tiff, metadata.exif);
}

// The scheme a page is written with: its own where libtiff can write it for 8-bit RGB(A) (JPEG only
// without alpha), else deflate.
std::uint16_t CompressionFor(std::uint16_t wanted, bool alpha) {
  switch (wanted) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return TIFFIsCODECConfigured(wanted) ? wanted : COMPRESSION_ADOBE_DEFLATE;
    case COMPRESSION_JPEG:
      return !alpha && TIFFIsCODECConfigured(wanted) ? wanted : COMPRESSION_ADOBE_DEFLATE;
    default:
      return COMPRESSION_ADOBE_DEFLATE;
  }
}

}  // namespace

TiffStripWriter::~TiffStripWriter() {
  if (tiff_ != nullptr) TIFFClose(tiff_);
}

EncodeStatus TiffStripWriter::Start(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                    const MetadataToWrite& metadata, const EncodeOptions& options, std::FILE* file) {
  options_.reset(MakeTiffOptions(errors_));
  if (!options_) return EncodeStatus::OutOfMemory;
  metadata_ = &metadata;
  // The file takes the EXIF block's byte order, so that its directory is copied as it is.
  hasExif_ = FindExifDirectory(metadata.exif, exifOffset_, exifBigEndian_, exifStart_);
  sink_.file = file;
  tiff_ = OpenTiffForWriting(sink_, options_.get(), hasExif_ && exifBigEndian_);
  if (tiff_ == nullptr) return EncodeStatus::WriteFailed;

  width_ = width;
  height_ = height;
  grey_ = layout == PixelLayout::Grey8;
  samples_ = grey_ ? 1 : layout == PixelLayout::Bgra32 ? 4 : 3;
  rowBytes_ = static_cast<std::size_t>(width) * samples_;
  rowsPerStrip_ = static_cast<std::uint32_t>(std::clamp<std::size_t>((256 * 1024) / rowBytes_, 1, height));
  TIFF* tiff = tiff_;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples_);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey_ ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(metadata.orientation));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, std::clamp(options.pngCompressionLevel, 1, 9));
  SetTiffAlphaAndMetadataTags(tiff, layout == PixelLayout::Bgra32, metadata);
  strip_.resize(rowBytes_ * rowsPerStrip_);
  return EncodeStatus::Ok;
}

EncodeStatus TiffStripWriter::WriteStrip(std::uint32_t top, const std::uint8_t* rows, std::size_t stride,
                                         std::uint32_t count) {
  for (std::uint32_t row = 0; row < count; ++row) {
    const std::uint8_t* from = rows + static_cast<std::size_t>(row) * stride;
    if (grey_) std::memcpy(strip_.data() + row * rowBytes_, from, rowBytes_);
    else pixels::SwapRedAndBlue(from, strip_.data() + row * rowBytes_, width_, samples_);
  }
  if (TIFFWriteEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, 0), strip_.data(),
                            static_cast<tmsize_t>(count * rowBytes_)) < 0)
    return Failure();
  return EncodeStatus::Ok;
}

EncodeStatus TiffStripWriter::Finish() {
  EncodeStatus status = EncodeStatus::Ok;
  if (hasExif_) status = AppendExifDirectory(tiff_, sink_, metadata_->exif, exifStart_, exifOffset_, exifBigEndian_);
  if (status == EncodeStatus::Ok && !TIFFWriteDirectory(tiff_)) status = Failure();
  TIFFClose(tiff_);
  tiff_ = nullptr;
  if (status == EncodeStatus::Ok && (sink_.writeFailed || errors_.failed)) status = Failure();
  // Leave the file positioned after the TIFF.
  if (status == EncodeStatus::Ok && fseeko(sink_.file, 0, SEEK_END) != 0) status = EncodeStatus::WriteFailed;
  return status;
}

// A page of a document, in the page's own compression where libtiff writes it.
EncodeStatus WriteTiffPage(TIFF* tiff, TiffFileSink& sink, const ImageView& image, const MetadataToWrite& metadata,
                           const EncodeOptions& options, bool fileBigEndian, TiffPageNumber page) {
  const bool alpha = image.layout == PixelLayout::Bgra32;
  const bool grey = image.layout == PixelLayout::Grey8;
  const std::uint16_t samples = grey ? 1 : alpha ? 4 : 3;
  const std::uint16_t compression = CompressionFor(metadata.tiffCompression, alpha);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * samples;
  std::uint32_t rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::size_t>((256 * 1024) / rowBytes, 1, image.height));
  // JPEG strips hold whole blocks of 16 rows.
  if (compression == COMPRESSION_JPEG && rowsPerStrip < image.height)
    rowsPerStrip = std::min(image.height, std::max<std::uint32_t>(16, rowsPerStrip / 16 * 16));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(metadata.orientation));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (grey) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::clamp(options.quality, 1, 100));
  } else if (compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::clamp(options.quality, 1, 100));
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
      compression == COMPRESSION_LZW || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA)
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, std::clamp(options.pngCompressionLevel, 1, 9));
  if (page.count > 1) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page.index),
                 static_cast<std::uint16_t>(page.count));
  }
  SetTiffAlphaAndMetadataTags(tiff, alpha, metadata);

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
  // An EXIF block is copied only into a file of its own byte order.
  std::uint64_t exifOffset = 0;
  bool exifBigEndian = false;
  std::size_t exifStart = 0;
  if (status == EncodeStatus::Ok && FindExifDirectory(metadata.exif, exifOffset, exifBigEndian, exifStart) &&
      exifBigEndian == fileBigEndian)
    status = AppendExifDirectory(tiff, sink, metadata.exif, exifStart, exifOffset, exifBigEndian);
  if (status == EncodeStatus::Ok && !TIFFWriteDirectory(tiff))
    status = sink.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
  return status;
}

EncodeStatus EncodeTiff(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  TiffStripWriter writer;
  EncodeStatus status =
      writer.Start(image.width, image.height, image.layout, metadata, options, file);
  for (std::uint32_t top = 0; top < image.height && status == EncodeStatus::Ok; top += writer.rowsPerStrip()) {
    const std::uint32_t rows = std::min(writer.rowsPerStrip(), image.height - top);
    status = writer.WriteStrip(top, image.pixels + static_cast<std::size_t>(top) * image.stride, image.stride, rows);
  }
  return status == EncodeStatus::Ok ? writer.Finish() : status;
}

}  // namespace qel::codecs::detail

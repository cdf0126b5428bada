// TIFF decoding through libtiff, first page only. 8-bit RGB and RGBA (unassociated alpha) files are
// read strip by strip or tile by tile straight into BGR(A) rows; every other kind goes through
// libtiff's RGBA interface (which premultiplies; alpha is then undone). Pixels come as stored, and
// the Orientation tag is reported like EXIF's, so that ApplyOrientation turns every format alike;
// the EXIF directory is handed on as an EXIF block.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "host/codecs/common/unsupported_variant.h"
#include "host/codecs/metadata/exif_directory.h"
#include "host/codecs/tiff/tiff_descriptive_tags.h"
#include "host/codecs/tiff/tiff_io.h"
#include "host/codecs/tiff/tiff_reading.h"
#include "host/colour/colour_profile.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {
namespace {

// Decodes one TIFF directory into BGR or BGRA rows and fills in its metadata. DecodeTiff opens the
// file and hands it to DecodeOpened, which DecodeTiffDirectory also calls for a handle its caller
// opened. DecodeOpened checks the size and then takes one of three paths: CMYK with a profile and
// plain RGB share ReadInterleaved with different row writers, and the rest goes to
// ReadThroughRgba. Metadata comes last, since the profile it reports depends on whether the pixels
// were converted to sRGB. The paths share one TiffErrors flag, which must be clear before pixel
// reading starts.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Copies count pixels of RGB(A) samples to BGR(A); four samples into three bytes drop the fourth.
void SwapToBgr(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count, std::size_t inSamples,
               std::size_t outBytes) {
  // Equal sizes mean 3 to 3 or 4 to 4, a plain channel swap. The other case is a file with a
  // fourth sample that is not alpha, decoded to Bgr24.
  if (inSamples == outBytes) {
    pixels::SwapRedAndBlue(in, out, count, outBytes);
  } else {
    pixels::ConvertRow(in, Rgba32, nullptr, out, Bgr24, count);
  }
}

// Writes count pixels of a strip or tile row as BGR(A) rows of outBytes per pixel.
using SampleRowWriter = std::function<void(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count)>;

// How the file stores its colours, as the decoded metadata reports it.
void ReadStoredColour(TIFF* tiff, ImageMetadata& metadata) {
  // One bit per sample is TIFF's own default. A file without a photometric tag is reported as Rgb.
  std::uint16_t bits = 1, photometric = PHOTOMETRIC_RGB;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  metadata.storedBits = bits;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      metadata.storedColour = bits == 1 ? StoredColour::Bilevel : StoredColour::Grey;
      break;
    case PHOTOMETRIC_PALETTE: metadata.storedColour = StoredColour::Palette; break;
    case PHOTOMETRIC_SEPARATED: metadata.storedColour = StoredColour::Cmyk; break;
    default: metadata.storedColour = StoredColour::Rgb; break;
  }
}

// 8-bit CMYK, four samples interleaved: the kind a profile converts row by row.
bool IsPlainCmyk(TIFF* tiff) {
  std::uint16_t bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t samples = 0, inkSet = INKSET_CMYK;
  // A missing or different bit depth rules the file out at once; the tags read further down may be
  // absent, and then take libtiff's defaults.
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) || bits != 8) return false;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
  // ReadInterleaved is later told there are four one-byte samples per pixel, so all of these
  // conditions must hold before its row arithmetic fits the data.
  return samples == 4 && inkSet == INKSET_CMYK && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT;
}

// The file's ICC profile, empty when it has none.
std::vector<std::uint8_t> ReadProfile(TIFF* tiff) {
  std::uint32_t length = 0;
  void* data = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) || data == nullptr) return {};
  // libtiff owns the memory behind data, so the profile is copied out and stays valid after the
  // handle moves to another directory or closes.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

// Decides whether the samples can be read directly. alpha is set only when the answer is true,
// while samples may have been changed even when it is false.
bool IsPlainRgb(TIFF* tiff, std::uint16_t& samples, bool& alpha) {
  std::uint16_t bits = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) || bits != 8) return false;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return false;
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (samples == 3 && extraCount == 0) {
    alpha = false;
    return true;
  }
  // A fourth sample of unspecified meaning is accepted but is not treated as alpha, so the image
  // becomes Bgr24. Associated alpha is turned away here, because its colours must first be
  // un-premultiplied, which ReadThroughRgba does.
  if (samples == 4 && extraCount == 1 && extra != nullptr &&
      (extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_UNSPECIFIED)) {
    alpha = extra[0] == EXTRASAMPLE_UNASSALPHA;
    return true;
  }
  return false;
}

namespace {

// Reads whole tiles or strips into a scratch buffer and passes each row to write, which converts
// it into the image. The image must already be allocated, and samples must be the file's number of
// one-byte samples per pixel.
DecodeStatus ReadInterleaved(TIFF* tiff, std::uint16_t samples, DecodedImage& image, const TiffErrors& errors,
                             const SampleRowWriter& write) {
  const std::size_t outBytes = BytesPerPixel(image.layout);
  if (TIFFIsTiled(tiff)) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
      return DecodeStatus::Corrupt;
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    // Rows are addressed from the tile's dimensions, so the buffer must cover them: 256 x 256
    // pixels of 3 samples need 196608 bytes. The product is taken in 64 bits to keep it from
    // wrapping at 32.
    if (tileBytes <= 0 || static_cast<std::uint64_t>(tileBytes) < std::uint64_t{tileWidth} * tileHeight * samples)
      return DecodeStatus::Corrupt;
    // The reservation is made before the vector is allocated and lasts until the function returns,
    // so a refused budget ends as OutOfMemory without the allocation being tried.
    const BudgetReservation held(static_cast<std::uint64_t>(tileBytes));
    if (!held) return DecodeStatus::OutOfMemory;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t top = 0; top < image.height; top += tileHeight) {
      for (std::uint32_t left = 0; left < image.width; left += tileWidth) {
        const ttile_t index = TIFFComputeTile(tiff, left, top, 0, 0);
        // The shared flag is tested as well as the result, so an error recorded there fails the
        // file even if the call did not return a negative number.
        if (TIFFReadEncodedTile(tiff, index, tile.data(), tileBytes) < 0 || errors.failed)
          return DecodeStatus::Corrupt;
        // Tiles at the right and bottom edges are stored full size and cut here. With 256-pixel
        // tiles, an image 300 wide takes 44 columns from its second tile, but rows inside the tile
        // still lie tileWidth pixels apart.
        const std::uint32_t rows = std::min(tileHeight, image.height - top);
        const std::uint32_t columns = std::min(tileWidth, image.width - left);
        for (std::uint32_t row = 0; row < rows; ++row)
          write(tile.data() + static_cast<std::size_t>(row) * tileWidth * samples,
                image.pixels.data() + static_cast<std::size_t>(top + row) * image.stride + left * outBytes, columns);
      }
    }
    return DecodeStatus::Ok;
  }
  std::uint32_t rowsPerStrip = image.height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // A file without this tag gets TIFF's default, a huge number meaning one strip for the whole
  // image. Clamping brings it down to the height, and raises a stored zero to 1 so that the loop
  // below advances.
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, image.height);
  const tmsize_t stripBytes = TIFFStripSize(tiff);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * samples;
  if (stripBytes <= 0 || static_cast<std::uint64_t>(stripBytes) < std::uint64_t{rowsPerStrip} * rowBytes)
    return DecodeStatus::Corrupt;
  const BudgetReservation held(static_cast<std::uint64_t>(stripBytes));  // a single strip may be the whole image
  if (!held) return DecodeStatus::OutOfMemory;
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripBytes));
  for (std::uint32_t top = 0; top < image.height; top += rowsPerStrip) {
    // The last strip may be shorter: 100 rows in strips of 32 leave 4 for the strip starting at
    // row 96. Only those rows are requested, and fewer bytes than that count as corrupt.
    const std::uint32_t rows = std::min(rowsPerStrip, image.height - top);
    const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, 0), strip.data(),
                                              static_cast<tmsize_t>(rows * rowBytes));
    if (got < static_cast<tmsize_t>(rows * rowBytes) || errors.failed) return DecodeStatus::Corrupt;
    for (std::uint32_t row = 0; row < rows; ++row)
      write(strip.data() + row * rowBytes, image.pixels.data() + static_cast<std::size_t>(top + row) * image.stride,
            image.width);
  }
  return DecodeStatus::Ok;
}

// Lets libtiff turn any layout it supports into 8-bit RGBA, at the price of a second full-size
// buffer of four bytes per pixel.
DecodeStatus ReadThroughRgba(TIFF* tiff, const DecodeOptions& options, DecodedImage& image, const TiffErrors& errors) {
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return DecodeStatus::Corrupt;
  // The interface would flip rows and columns for some orientations (and not turn the others);
  // told the file is top-left, it gives the rows as stored.
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // Without a declared alpha sample the pixels are made opaque, and the image is packed down to
  // BGR at the end.
  const bool alpha = extraCount > 0 && extra != nullptr &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  DecodeStatus status = AllocatePixels(width, height, PixelLayout::Bgra32, options, image);
  if (status != DecodeStatus::Ok) return status;
  const std::size_t packed = static_cast<std::size_t>(width) * 4;
  auto raster = qel::memory::PixelBuffer::Allocate(packed * height, false);
  if (raster.empty()) return DecodeStatus::OutOfMemory;
  // The last argument tells libtiff to stop at the first error instead of carrying on with a
  // partly filled raster.
  if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(raster.data()),
                                 ORIENTATION_TOPLEFT, 1) ||
      errors.failed)
    return DecodeStatus::Corrupt;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = raster.data() + y * packed;  // R G B A, premultiplied
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
      const unsigned a = in[3];
      if (alpha && a != 255) {
        // Undoes the premultiplication with rounding: a stored 64 at alpha 128 gives (64 * 255 +
        // 64) / 128 = 128. Zero alpha gives black, which avoids a division by zero, and the cap at
        // 255 covers a colour larger than its alpha. The index 2 - c puts red last.
        for (int c = 0; c < 3; ++c)
          out[2 - c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (in[c] * 255u + a / 2) / a));
      } else {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      out[3] = alpha ? static_cast<std::uint8_t>(a) : 255;
    }
  }
  return alpha ? DecodeStatus::Ok : CompactToBgr(image, options.rowAlignment);
}

}  // namespace

// convertedToSrgb must already be set in metadata, since it picks the profile. Reading the EXIF
// directory moves the position of source.
void ReadTiffMetadata(TIFF* tiff, ByteSource& source, int orientation, ImageMetadata& metadata) {
  float resX = 0, resY = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) &&
      resX > 0 && resY > 0) {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Per-centimetre values become per-inch ones: 100 per cm gives 254 dpi. A file with no
    // absolute unit gets 0, because its numbers give just the aspect ratio.
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    metadata.dpiX = resX * scale;
    metadata.dpiY = resY * scale;
  }
  std::uint32_t length = 0;
  void* data = nullptr;
  // Converted pixels no longer match the file's CMYK profile, so sRGB's is reported in its place.
  metadata.icc = metadata.convertedToSrgb ? colour::SrgbProfileBytes() : ReadProfile(tiff);
  // libtiff (4.5) gives the IPTC tag as bytes, whatever type the file stored it as.
  std::uint32_t iptcLength = 0;
  void* iptc = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &iptcLength, &iptc) && iptc != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(iptc);
    metadata.iptc.assign(bytes, bytes + iptcLength);
  }
  if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &length, &data) && data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    metadata.xmp.assign(bytes, bytes + length);
  }
  // The EXIF directory becomes an EXIF block of its own, as other formats carry it.
  std::uint64_t exifOffset = 0;
  if (!TIFFIsBigTIFF(tiff) && TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0) {
    // A short read counts as failure, so the block is not built from bytes that were never filled
    // in.
    const ReadAt read = [&source](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
      return source.Seek(offset) && source.Read(out, count) == count;
    };
    if (!ExifBlockFromTiff(read, exifOffset, TIFFIsBigEndian(tiff) != 0, orientation, metadata.exif))
      metadata.exif.clear();
  }
  // This follows the EXIF step because it merges into that block, or makes one when the block is
  // empty.
  AddTiffDescriptiveTags(tiff, metadata.exif);
}

namespace {

DecodeStatus DecodeOpened(TIFF* tiff, ByteSource& source, const DecodeOptions& options, DecodedImage& image,
                          const TiffErrors& errors) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  // Orientation has to be read before the pixels: ReadThroughRgba overwrites the tag on the open
  // handle with top-left.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
    return DecodeStatus::Corrupt;
  if (width == 0 || height == 0) return DecodeStatus::Corrupt;
  // The limit is checked on a 64-bit product and before any pixel memory is allocated.
  if (static_cast<std::uint64_t>(width) * height > options.maxPixels) return DecodeStatus::TooLarge;
  std::uint16_t samples = 0;
  bool alpha = false;
  DecodeStatus status;
  if (const std::string variant = UnsupportedTiffVariant(tiff); !variant.empty()) return RefuseVariant(options, variant);
  ReadStoredColour(tiff, image.metadata);
  // CMYK without a profile leaves this empty and falls through to libtiff's own conversion in
  // ReadThroughRgba.
  const std::vector<std::uint8_t> profile = IsPlainCmyk(tiff) ? ReadProfile(tiff) : std::vector<std::uint8_t>{};
  if (!profile.empty()) {
    // CMYK through its profile into sRGB; the metadata then carries sRGB's profile.
    const colour::RowConverter converter =
        colour::RowConverter::ToSrgb(colour::Profile::Open(profile), colour::SourcePixels::Cmyk8);
    if (!converter) return DecodeStatus::BadProfile;
    status = AllocatePixels(width, height, PixelLayout::Bgr24, options, image);
    if (status == DecodeStatus::Ok)
      status = ReadInterleaved(tiff, 4, image, errors, [&converter](const std::uint8_t* in, std::uint8_t* out,
                                                                    std::uint32_t count) {
        converter.Convert(in, out, count, 3);
      });
    image.metadata.convertedToSrgb = true;
  } else if (IsPlainRgb(tiff, samples, alpha)) {
    status = AllocatePixels(width, height, alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24, options, image);
    const std::size_t outBytes = BytesPerPixel(image.layout);
    if (status == DecodeStatus::Ok)
      status = ReadInterleaved(tiff, samples, image, errors, [samples, outBytes](const std::uint8_t* in,
                                                                                std::uint8_t* out, std::uint32_t count) {
        SwapToBgr(in, out, count, samples, outBytes);
      });
  } else {
    status = ReadThroughRgba(tiff, options, image, errors);
  }
  if (status == DecodeStatus::Ok && options.readMetadata) {
    // Values outside TIFF's range of 1 to 8 are taken as 1, upright.
    const int upright = orientation >= 1 && orientation <= 8 ? orientation : 1;
    ReadTiffMetadata(tiff, source, upright, image.metadata);
    image.metadata.orientation = upright;
  }
  return status;
}

}  // namespace

// Unlike DecodeTiff, this neither sets image.format nor empties the image on failure, and the
// caller has to clear errors.failed beforehand.
DecodeStatus DecodeTiffDirectory(TIFF* tiff, ByteSource& source, const DecodeOptions& options, DecodedImage& image,
                                 const TiffErrors& errors) {
  return DecodeOpened(tiff, source, options, image, errors);
}

DecodeStatus DecodeTiff(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  // errors is declared first so that it is destroyed last, after the handle and the options that
  // were made with it.
  TiffErrors errors;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> tiffOptions(MakeTiffOptions(errors));
  if (!tiffOptions) return DecodeStatus::OutOfMemory;
  std::unique_ptr<TIFF, TiffCloser> tiff(OpenTiffForReading(source, tiffOptions.get()));
  if (!tiff) return DecodeStatus::Corrupt;
  // What libtiff could not take of the directory it read (a tag of an unknown type) spoils no
  // pixels: only errors met while the pixels are read fail the file.
  errors.failed = false;
  const DecodeStatus status = DecodeOpened(tiff.get(), source, options, image, errors);
  if (status != DecodeStatus::Ok) {
    // A failure midway can leave pixels or metadata behind, so the caller gets an empty image
    // instead.
    image = DecodedImage{};
    return status;
  }
  image.format = FileFormat::Tiff;
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail

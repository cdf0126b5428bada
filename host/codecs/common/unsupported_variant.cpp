// Naming what a valid file holds that the decoders do not read. Only variants recognised for what
// they are are named; anything else that fails is left to be called damaged.
#include "host/codecs/common/unsupported_variant.h"

#include <jerror.h>

#include <cstring>

namespace qel::codecs::detail {
namespace {

std::string Bits(unsigned bits) { return std::to_string(bits) + "-bit"; }

// A coding process by its start-of-frame marker.
std::string JpegProcess(int marker) {
  switch (marker) {
    case 0xC3: return "lossless JPEG coding";
    case 0xC5: case 0xC6: case 0xC7: return "hierarchical (differential) JPEG coding";
    case 0xCB: return "lossless arithmetic JPEG coding";
    case 0xCD: case 0xCE: case 0xCF: return "hierarchical arithmetic JPEG coding";
  }
  return {};
}

std::string PhotometricName(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
  }
  return {};
}

// Subsamplings libtiff's RGBA reader takes for uncompressed YCbCr (horizontal, vertical).
bool YcbcrSubsamplingRead(std::uint16_t horizontal, std::uint16_t vertical) {
  const int both = horizontal << 4 | vertical;
  return both == 0x11 || both == 0x12 || both == 0x21 || both == 0x22 || both == 0x41 || both == 0x42 ||
         both == 0x44;
}

}  // namespace

DecodeStatus RefuseVariant(const DecodeOptions& options, const std::string& variant) {
  if (options.variant != nullptr) *options.variant = variant;
  return DecodeStatus::Unsupported;
}

std::string JpegVariantOf(const jpeg_error_mgr& error) {
  switch (error.msg_code) {
    case JERR_BAD_PRECISION: {
      // Baseline and extended coding define 8 and 12 bits; lossless up to 16. Anything else is damage.
      const int precision = error.msg_parm.i[0];
      if (precision == 12 || precision == 16) return Bits(static_cast<unsigned>(precision)) + " JPEG samples";
      return {};
    }
    case JERR_SOF_UNSUPPORTED: return JpegProcess(error.msg_parm.i[0]);
    case JERR_ARITH_NOTIMPL: return "arithmetic JPEG coding";
    default: return {};
  }
}

std::string UnsupportedTiffVariant(TIFF* tiff) {
  std::uint16_t bits = 1, samples = 1, photometric = 0, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  // A depth no file of any kind has is damage, not a variant.
  if (bits == 0 || bits > 64 || samples == 0) return {};

  // libtiff's LogLuv codec hands over 8-bit RGB whatever the sample format says.
  const bool logLuv = compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24;
  switch (logLuv ? SAMPLEFORMAT_UINT : format) {
    case SAMPLEFORMAT_IEEEFP: return Bits(bits) + " floating-point samples";
    case SAMPLEFORMAT_INT: return "signed " + Bits(bits) + " integer samples";
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex-number samples";
    default: break;
  }
  if (!TIFFIsCODECConfigured(compression)) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return "compression scheme " + std::to_string(compression) +
           (codec != nullptr && codec->name != nullptr ? std::string(" (") + codec->name + ")" : std::string());
  }
  if (!hasPhotometric) return {};
  switch (photometric) {
    case PHOTOMETRIC_MASK: return "a transparency mask as its image";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b* colours";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b* colours";
    case 32803:  // colour filter array
    case 34892:  // linear raw
      return "raw camera sensor samples";
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkSet = INKSET_CMYK, extraCount = 0;
      std::uint16_t* extra = nullptr;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
      TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
      if (inkSet != INKSET_CMYK || samples - extraCount != 4)
        return "separated inks other than CMYK, in " + std::to_string(samples) + " channels";
      break;
    }
    case PHOTOMETRIC_YCBCR: {
      std::uint16_t horizontal = 2, vertical = 2;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
      // JPEG-compressed YCbCr is handed over as RGB by libtiff's JPEG codec, whatever the subsampling.
      if (compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG &&
          !YcbcrSubsamplingRead(horizontal, vertical))
        return "YCbCr subsampled " + std::to_string(horizontal) + " by " + std::to_string(vertical);
      break;
    }
    default: break;
  }
  char message[1024] = {};
  bool refused = !TIFFRGBAImageOK(tiff, message);
  if (!refused) {
    // The reader takes the tags, but may still have no routine for the layout: it then fails to
    // begin with "Sorry, can not handle image" (other messages name a damaged tag).
    TIFFRGBAImage reader{};
    refused = !TIFFRGBAImageBegin(&reader, tiff, 0, message) && std::strstr(message, "can not handle image") != nullptr;
    TIFFRGBAImageEnd(&reader);
    if (!refused) return {};
  }
  const std::string colours = PhotometricName(photometric);
  if (colours.empty()) return {};
  // At a depth the reader takes, the layout of the channels is what it refused.
  if (bits == 8) return "8-bit " + colours + " samples in " + std::to_string(samples) + " channels";
  return Bits(bits) + " " + colours + " samples";
}

}  // namespace qel::codecs::detail

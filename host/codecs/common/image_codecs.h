// Image file decoding (and, in image_encoders.h, encoding) for GDI+ and the engine. Decoded pixels
// are 24-bit blue-green-red, or 32-bit blue-green-red-alpha with straight alpha for images that carry
// alpha; they are charged to the memory budget. Bad or hostile files fail with a status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/win/pixel_buffer.h"

namespace qel::codecs {

// Heif is HEIC (HEVC-coded HEIF); AVIF, though a HEIF too, is a format of its own here.
enum class FileFormat { Unknown, Png, Jpeg, Gif, Bmp, Tiff, Webp, Avif, Heif, Jxl };

enum class DecodeStatus {
  Ok,
  NotFound,       // no such file
  Unreadable,     // the file cannot be opened or read
  UnknownFormat,  // not an image of a known format
  Corrupt,        // truncated or malformed
  TooLarge,       // dimensions beyond the pixel limit
  OutOfMemory,    // the pixels do not fit in the memory budget
  BadProfile,     // the embedded ICC profile is refused by the colour engine or does not fit the pixels
  Unsupported,    // a valid file in a variant of its format that is not decoded (12-bit JPEG, float TIFF)
  MetadataTooLarge,  // a metadata chunk larger than kMaxMetadataBytes, or four times that together
};

// The most one metadata chunk (text, profile, EXIF, XMP) may hold; a file with a larger one is
// refused before it is read.
constexpr std::size_t kMaxMetadataBytes = std::size_t{16} << 20;

// The limits every decode applies unless its caller sets others: the pixels of one image, page or
// animation canvas, and the pixels of an animation's frames summed (frames times canvas). They
// hold with or without a memory limit, so that a small file cannot claim hours or gigabytes.
struct DecodeLimits {
  std::uint64_t maxPixels = std::uint64_t{1} << 27;      // 134 million (ImageMagick's area, 128 MP)
  std::uint64_t maxFrameArea = std::uint64_t{1} << 30;  // eight pages of that, over all frames
};
// Sets the process's limits (0 in a field: none of that kind).
void SetDecodeLimits(const DecodeLimits& limits);
DecodeLimits CurrentDecodeLimits();

// Grey8 is one byte per pixel; encoders take it for PNG, JPEG and TIFF only (decoders never give it).
enum class PixelLayout { Bgr24, Bgra32, Grey8 };

// How a file stored its colours, before decoding made them 8-bit BGR(A).
enum class StoredColour { Rgb, Grey, Bilevel, Cmyk, Palette };

struct ImageMetadata {
  double dpiX = 0;  // 0 when the file does not say
  double dpiY = 0;
  int orientation = 1;  // EXIF orientation 1..8
  // The EXIF block from its TIFF header on ("II*\0" or "MM\0*"), without JPEG's "Exif\0\0" prefix.
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> xmp;
  std::vector<std::uint8_t> iptc;  // IPTC-IIM records (0x1C ...), without a Photoshop wrapper
  // What the decoder found and did. Grey and CMYK pixels with a profile are converted through it
  // into sRGB, and icc is then Little CMS's sRGB profile (convertedToSrgb); a profile that no longer
  // describes the decoded pixels is dropped. An RGB file keeps its profile and its pixels as stored.
  StoredColour storedColour = StoredColour::Rgb;
  int storedBits = 8;  // bits per sample in the file
  bool convertedToSrgb = false;
  // A TIFF page's compression scheme (libtiff's number), so that a rewritten page keeps it; 0 when
  // unknown or not from a TIFF.
  std::uint16_t tiffCompression = 0;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Bgr24;
  std::size_t stride = 0;  // bytes between rows, top row first
  qel::memory::PixelBuffer pixels;
  FileFormat format = FileFormat::Unknown;
  ImageMetadata metadata;
};

struct DecodeOptions {
  std::uint64_t maxPixels = CurrentDecodeLimits().maxPixels;
  bool readMetadata = false;
  // Rows are padded to a multiple of this many bytes (1 = packed).
  std::size_t rowAlignment = 4;
  // When set, an Unsupported decode names the variant here ("12-bit samples (a 12-bit JPEG)").
  std::string* variant = nullptr;
};

// Decodes PNG, JPEG, GIF (first frame), BMP, TIFF (first page), WebP (first frame), AVIF (first
// frame), HEIC (the primary image) or JPEG XL (first frame), the format told from the first bytes, never the name (the ftyp
// brands of AVIF and HEIC, JPEG XL's codestream or container signature). Grey and CMYK pixels are converted through the
// embedded profile into sRGB whether or not metadata is asked for (BadProfile when it is refused). On failure the image is left empty. With readMetadata
// the resolution, EXIF, ICC and XMP come too where the format has them (the resolution from the
// EXIF block when the format's own fields say nothing), and metadata.orientation (EXIF's, or TIFF's
// own tag) says how the stored pixels are turned; ApplyOrientation stands them upright.
DecodeStatus DecodeFile(const std::string& utf8Path, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeMemory(const std::uint8_t* bytes, std::size_t size, const DecodeOptions& options,
                          DecodedImage& image);
// ISO media files (AVIF, HEIC) list their brands after the first 16 bytes: give at least
// kSniffBytes where the file has them.
constexpr std::size_t kSniffBytes = 64;
FileFormat SniffFormat(const std::uint8_t* bytes, std::size_t size);
const char* DescribeStatus(DecodeStatus status);
// Why a file was not decoded, for a message after its name: the variant that is not supported
// ("it uses 32-bit floating-point samples, which are not supported") when there is one, else
// DescribeStatus.
std::string DescribeFailure(DecodeStatus status, const std::string& variant);
// The format that a file name's extension names (".png", ".JPG", ".tif", ...), or Unknown.
FileFormat FormatFromExtension(const std::string& utf8Path);
const char* FormatName(FileFormat format);

// Turns and mirrors the pixels as EXIF orientation 1..8 says, so that they stand as displayed, and
// sets the orientation to 1 (width and height swap for 5..8). OutOfMemory when the new pixels do not
// fit in the budget; the image is then unchanged.
DecodeStatus ApplyOrientation(DecodedImage& image, std::size_t rowAlignment = 4);

// The orientation (1..8) recorded in an EXIF block, or 1 when it has none or is malformed.
int ReadExifOrientation(const std::vector<std::uint8_t>& exif);
// Rewrites the orientation in an EXIF block in place; false when the block has no orientation tag.
bool WriteExifOrientation(std::vector<std::uint8_t>& exif, int orientation);
// The resolution in dots per inch that an EXIF block's first directory records (XResolution,
// YResolution, ResolutionUnit inch or centimetre); false when it records none.
bool ReadExifResolution(const std::vector<std::uint8_t>& exif, double& dpiX, double& dpiY);
// Records the resolution in an EXIF block: rewrites its XResolution and YResolution in place (as
// hundredths of a dot per inch, unit inch); a block without them gets them (its first directory is
// copied to the block's end with them added); an empty block becomes one that holds just them.
// False (and the block untouched) when the block is malformed.
bool WriteExifResolution(std::vector<std::uint8_t>& exif, double dpiX, double dpiY);

// Whether ReadExifText knows the tag name ("Artist", "Copyright", "DateTimeOriginal", ...).
bool IsExifTextTag(const std::string& name);
// The names ReadExifText knows, separated by ", ", for messages.
std::string ExifTextTagNames();
// The named tag's value in an EXIF block as text (ASCII tags up to their first NUL, trailing
// spaces dropped; the ISO speed as a number); false when the block lacks it or is malformed.
bool ReadExifText(const std::vector<std::uint8_t>& exif, const std::string& name, std::string& value);

}  // namespace qel::codecs

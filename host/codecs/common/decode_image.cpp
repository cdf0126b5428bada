// The decoding entry points: the format is told from the file's first bytes, never from its name,
// and the matching decoder runs over the file or the memory block.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/image_codecs.h"

namespace qel::codecs {

namespace {

// An ISO media file's ftyp box: its major brand, then the compatible brands (as far as the bytes
// given reach). A brand avif or avis makes it AVIF; one of the HEVC brands, or mif1/msf1 alone,
// HEIC.
FileFormat SniffIsoMedia(const std::uint8_t* bytes, std::size_t size) {
  // Twelve bytes hold the box size, the type at offset 4 and the major brand at offset 8.
  if (size < 12 || std::memcmp(bytes + 4, "ftyp", 4) != 0) return FileFormat::Unknown;
  // Box sizes are big-endian: 00 00 00 18 is 24, which gives brands at offsets 8, 16 and 20.
  const std::size_t boxSize = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                              (std::size_t{bytes[2]} << 8) | bytes[3];
  // A box needs 16 bytes for its size, type, major brand and minor version. This also turns away
  // the special sizes 0 and 1.
  if (boxSize < 16) return FileFormat::Unknown;
  const std::size_t end = std::min(boxSize, size);
  bool heif = false, structural = false;
  // The first step is 8 bytes, from the major brand at 8 over the minor version at 12 to the first
  // compatible brand at 16; later steps are 4.
  for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
    const char* brand = reinterpret_cast<const char*>(bytes + at);
    auto is = [&](const char* name) { return std::memcmp(brand, name, 4) == 0; };
    // An AVIF brand decides at once, while the HEIF ones are only noted, so a file listing mif1,
    // heic and then avif is still AVIF.
    if (is("avif") || is("avis")) return FileFormat::Avif;
    if (is("heic") || is("heix") || is("heim") || is("heis") || is("hevc") || is("hevx")) heif = true;
    if (is("mif1") || is("msf1")) structural = true;
  }
  return heif || structural ? FileFormat::Heif : FileFormat::Unknown;
}

DecodeLimits g_limits;

// The pixel-limit message, with the limits in force, kept for each thread that asks.
const char* TooLargeMessage() {
  // Being thread_local, the string outlives the call, so the returned pointer stays good until the
  // same thread asks for the message again.
  thread_local std::string message;
  const DecodeLimits limits = g_limits;
  message = "the image has more pixels than the limit of " + std::to_string(limits.maxPixels) + " a page and " +
            std::to_string(limits.maxFrameArea) + " over all its frames";
  return message.c_str();
}
}  // namespace

void SetDecodeLimits(const DecodeLimits& limits) {
  // Zero means no limit and is stored as the largest 64-bit value, so a plain "greater than" test
  // needs no special case. CurrentDecodeLimits then reports that value, not 0.
  g_limits.maxPixels = limits.maxPixels == 0 ? ~std::uint64_t{0} : limits.maxPixels;
  g_limits.maxFrameArea = limits.maxFrameArea == 0 ? ~std::uint64_t{0} : limits.maxFrameArea;
}

DecodeLimits CurrentDecodeLimits() { return g_limits; }

FileFormat SniffFormat(const std::uint8_t* bytes, std::size_t size) {
  // The length is passed in because some signatures contain zero bytes, where strlen would stop
  // early. It is checked against size first, so short input is never read past its end.
  auto starts = [&](const char* magic, std::size_t length) {
    return size >= length && std::memcmp(bytes, magic, length) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return FileFormat::Png;
  if (starts("\xFF\xD8\xFF", 3)) return FileFormat::Jpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return FileFormat::Gif;
  // Two letters alone would match ordinary text, so a whole 14-byte file header must be there as
  // well.
  if (starts("BM", 2) && size >= 14) return FileFormat::Bmp;
  // II is little-endian and MM big-endian; the number 42 ('*') marks classic TIFF and 43 ('+')
  // BigTIFF.
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
    return FileFormat::Tiff;
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is skipped.
  if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
    return FileFormat::Webp;
  // JPEG XL comes either as a bare codestream (FF 0A) or in a container that opens with a 12-byte
  // signature box.
  if (starts("\xFF\x0A", 2) || starts("\0\0\0\x0CJXL \r\n\x87\n", 12)) return FileFormat::Jxl;
  return SniffIsoMedia(bytes, size);
}

namespace {

// Unknown can arrive here from DecodeMemory, which passes on the sniffed format untested;
// DecodeFile returns before that.
DecodeStatus DecodeFormat(FileFormat format, detail::ByteSource& source, const DecodeOptions& options,
                          DecodedImage& image) {
  switch (format) {
    case FileFormat::Png: return detail::DecodePng(source, options, image);
    case FileFormat::Jpeg: return detail::DecodeJpeg(source, options, image);
    case FileFormat::Gif: return detail::DecodeGif(source, options, image);
    case FileFormat::Bmp: return detail::DecodeBmp(source, options, image);
    case FileFormat::Tiff: return detail::DecodeTiff(source, options, image);
    case FileFormat::Webp: return detail::DecodeWebp(source, options, image);
    case FileFormat::Avif: return detail::DecodeAvif(source, options, image);
    case FileFormat::Heif: return detail::DecodeHeif(source, options, image);
    case FileFormat::Jxl: return detail::DecodeJxl(source, options, image);
    case FileFormat::Unknown: break;
  }
  return DecodeStatus::UnknownFormat;
}

// The common path of DecodeFile and DecodeMemory: decode, settle the colours, then drop or
// complete the metadata. On any failure the caller gets an empty image.
DecodeStatus Decode(FileFormat format, detail::ByteSource& source, const DecodeOptions& options,
                    DecodedImage& image) {
  image = DecodedImage{};
  DecodeStatus status;
  // The decoders always read the profile: grey and CMYK pixels depend on it.
  DecodeOptions withMetadata = options;
  withMetadata.readMetadata = true;
  try {
    status = DecodeFormat(format, source, withMetadata, image);
    // ManageColour gets the caller's own wish, not the forced one: an RGB image's profile is not
    // even opened when no metadata was asked for, so a bad one fails the decode only when it was.
    if (status == DecodeStatus::Ok) status = detail::ManageColour(image, options.readMetadata);
  } catch (const std::bad_alloc&) {
    // Buffers beside the pixels (rows of a strip, a file read whole) did not fit.
    status = DecodeStatus::OutOfMemory;
  }
  // A decoder may have filled part of the image before it failed; none of that is handed out.
  if (status != DecodeStatus::Ok) image = DecodedImage{};
  // Only the facts about how the pixels were stored and converted survive. The profile, EXIF
  // block, orientation and resolution go back to their defaults.
  if (status == DecodeStatus::Ok && !options.readMetadata) {
    ImageMetadata kept;
    kept.storedColour = image.metadata.storedColour;
    kept.storedBits = image.metadata.storedBits;
    kept.convertedToSrgb = image.metadata.convertedToSrgb;
    image.metadata = std::move(kept);
  }
  if (status != DecodeStatus::Ok || !options.readMetadata) return status;
  // The EXIF block, where there is one, says the orientation, and the resolution when the
  // format's own fields do not.
  ImageMetadata& metadata = image.metadata;
  if (!metadata.exif.empty()) {
    // For formats whose orientation comes from the container, the decoder's value stands and the
    // EXIF tag is not consulted.
    if (!detail::OrientationFromContainer(image.format)) metadata.orientation = ReadExifOrientation(metadata.exif);
    // One missing axis is enough to turn to EXIF for the resolution.
    if (metadata.dpiX <= 0 || metadata.dpiY <= 0) ReadExifResolution(metadata.exif, metadata.dpiX, metadata.dpiY);
  }
  return status;
}

// Closes the file on every way out of DecodeFile; unique_ptr does not call it for a null pointer.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

DecodeStatus DecodeMemory(const std::uint8_t* bytes, std::size_t size, const DecodeOptions& options,
                          DecodedImage& image) {
  image = DecodedImage{};
  // Settled before SniffFormat, whose checks assume readable bytes.
  if (bytes == nullptr || size == 0) return DecodeStatus::UnknownFormat;
  detail::ByteSource source(bytes, size);
  return Decode(SniffFormat(bytes, size), source, options, image);
}

DecodeStatus DecodeFile(const std::string& utf8Path, const DecodeOptions& options, DecodedImage& image) {
  image = DecodedImage{};
  std::FILE* opened = nullptr;
  if (const DecodeStatus status = detail::OpenImageFile(utf8Path, opened); status != DecodeStatus::Ok) return status;
  std::unique_ptr<std::FILE, FileCloser> file(opened);
  std::uint8_t head[kSniffBytes];
  // A file shorter than the buffer is fine: only the got bytes are sniffed, never the unset rest
  // of head.
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // An empty file also gives 0 but without an error; it goes on and ends as UnknownFormat.
  if (got == 0 && std::ferror(file.get())) return DecodeStatus::Unreadable;  // a folder, for one
  const FileFormat format = SniffFormat(head, got);
  if (format == FileFormat::Unknown) return DecodeStatus::UnknownFormat;
  // Sniffing moved the stream on, and the decoder must start from the first byte.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return DecodeStatus::Unreadable;
  // The source borrows the stream. Since file is declared earlier, it is closed only after source
  // is gone.
  detail::ByteSource source(file.get());
  return Decode(format, source, options, image);
}

// Each text is a literal that lives for the whole program, except the one for TooLarge, which the
// thread's next such call rewrites.
const char* DescribeStatus(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::Ok: return "decoded";
    case DecodeStatus::NotFound: return "no such file";
    case DecodeStatus::Unreadable: return "the file cannot be read";
    case DecodeStatus::UnknownFormat: return "not an image in a known format";
    case DecodeStatus::Corrupt: return "the image data is truncated or malformed";
    case DecodeStatus::TooLarge: return TooLargeMessage();
    case DecodeStatus::OutOfMemory: return "the image does not fit in the memory budget";
    case DecodeStatus::BadProfile:
      return "the embedded ICC colour profile is invalid or does not fit the image's colours";
    case DecodeStatus::Unsupported: return "the file uses a variant of its format that is not supported";
    case DecodeStatus::MetadataTooLarge:
      return "its metadata is too large (a chunk of more than 16 MB, or more than 64 MB of them together)";
  }
  return "unknown status";
}

std::string DescribeFailure(DecodeStatus status, const std::string& variant) {
  if (status != DecodeStatus::Unsupported || variant.empty()) return DescribeStatus(status);
  // Variants are named so that the plural ones ("12-bit JPEG samples") end in an s.
  return "it uses " + variant + ", which " + (variant.back() == 's' ? "are" : "is") + " not supported";
}

FileFormat FormatFromExtension(const std::string& utf8Path) {
  const auto dot = utf8Path.find_last_of('.');
  const auto slash = utf8Path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "photos.v2/scan" has no extension. A name
  // ending in a dot gives an empty one, which matches no entry below.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FileFormat::Unknown;
  const char* extension = utf8Path.c_str() + dot + 1;
  struct Name {
    const char* extension;
    FileFormat format;
  };
  static constexpr Name kNames[] = {
      {"png", FileFormat::Png},  {"jpg", FileFormat::Jpeg}, {"jpeg", FileFormat::Jpeg},
      {"jpe", FileFormat::Jpeg}, {"jfif", FileFormat::Jpeg}, {"gif", FileFormat::Gif},
      {"bmp", FileFormat::Bmp},  {"dib", FileFormat::Bmp},  {"tif", FileFormat::Tiff},
      {"tiff", FileFormat::Tiff}, {"webp", FileFormat::Webp}, {"avif", FileFormat::Avif},
      {"heic", FileFormat::Heif}, {"heif", FileFormat::Heif}, {"hif", FileFormat::Heif},
      {"jxl", FileFormat::Jxl},
  };
  for (const Name& name : kNames)
    if (strcasecmp(extension, name.extension) == 0) return name.format;
  return FileFormat::Unknown;
}

// Every name but "unknown" is also an extension that FormatFromExtension maps back to the same
// format; "heic" stands for the whole HEIF family.
const char* FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::Png: return "png";
    case FileFormat::Jpeg: return "jpeg";
    case FileFormat::Gif: return "gif";
    case FileFormat::Bmp: return "bmp";
    case FileFormat::Tiff: return "tiff";
    case FileFormat::Webp: return "webp";
    case FileFormat::Avif: return "avif";
    case FileFormat::Heif: return "heic";
    case FileFormat::Jxl: return "jxl";
    case FileFormat::Unknown: break;
  }
  return "unknown";
}

}  // namespace qel::codecs

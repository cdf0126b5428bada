// PNG decoding through libpng: every bit depth and colour type is expanded to 8-bit BGR, with alpha
// (from an alpha channel or tRNS) kept as straight BGRA. Metadata: pHYs, iCCP, eXIf, XMP in iTXt,
// and the "Raw profile type" texts that ImageMagick writes. libpng's errors longjmp back into
// ReadPng, whose frame holds nothing with a destructor.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/common/decoder_memory.h"
#include "host/codecs/common/decoder_support.h"
#include "host/codecs/metadata/iptc_block.h"
#include "host/codecs/png/grey16_through_profile.h"
#include "host/codecs/png/png_reading.h"

namespace qel::codecs::detail {
namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT", as libpng names chunks

struct PngRead {
  ByteSource* source = nullptr;
  const DecodeOptions* options = nullptr;
  DecodedImage* image = nullptr;
  std::vector<png_bytep> rows;
  DecodeStatus status = DecodeStatus::Corrupt;
  colour::RowConverter grey16;  // 16-bit grey through its profile, when it is used
  std::vector<std::uint8_t> wideRow, scratch;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (read->source->Read(out, count) != count) png_error(png, "truncated");
}

// libpng reports a chunk longer than the allocation cap as a benign error, then reads it anyway:
// here it ends the read before the chunk's memory is taken. Pixels (IDAT, read in pieces, and
// larger than their rows only when they do not compress) are not metadata.
void WarningOrCap(png_structp png, png_const_charp message) {
  if (message != nullptr && std::strstr(message, "chunk data is too large") != nullptr &&
      png_get_io_chunk_type(png) != kIdat) {
    static_cast<PngReadProblems*>(png_get_error_ptr(png))->metadataTooLarge = true;
    png_error(png, message);
  }
}

// libpng's allocations, on the memory budget; one that fails is remembered, so that the error it
// leads to is reported as memory running out rather than as a corrupt file.
// What libpng holds at once is bounded too: beyond its rows, the metadata it keeps (inflated
// texts and profiles, each within the cap) may not pass four times the cap together.
png_voidp AllocateForPng(png_structp png, png_alloc_size_t bytes) {
  auto* problems = static_cast<PngReadProblems*>(png_get_mem_ptr(png));
  if (bytes > problems->allowance - std::min(problems->held, problems->allowance)) {
    problems->metadataTooLarge = true;
    return nullptr;
  }
  void* memory = BudgetedMalloc(bytes);
  if (memory == nullptr) problems->allocationFailed = true;
  else problems->held += BudgetedBytes(memory);
  return memory;
}
void FreeForPng(png_structp png, png_voidp memory) {
  auto* problems = static_cast<PngReadProblems*>(png_get_mem_ptr(png));
  problems->held -= std::min(problems->held, BudgetedBytes(memory));
  BudgetedFree(memory);
}
void ErrorToJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// ImageMagick's "Raw profile type NAME" text: a newline, the name, the decimal length, then the
// bytes in hexadecimal over several lines. Empty when malformed.
std::vector<std::uint8_t> RawProfile(const char* text, std::size_t length) {
  std::size_t at = 0;
  auto skipSpace = [&] {
    while (at < length && (text[at] == '\n' || text[at] == ' ' || text[at] == '\r' || text[at] == '\t')) ++at;
  };
  skipSpace();
  while (at < length && text[at] != '\n') ++at;  // the name
  skipSpace();
  std::size_t count = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9' && count < (std::size_t{1} << 26))
    count = count * 10 + static_cast<std::size_t>(text[at++] - '0');
  if (count == 0 || count > length / 2) return {};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count);
  int high = -1;
  for (; at < length && bytes.size() < count; ++at) {
    const char c = text[at];
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else if (c == '\n' || c == ' ' || c == '\r') continue;
    else return {};
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (bytes.size() != count) return {};
  return bytes;
}

}  // namespace

png_structp CreatePngReader(PngReadProblems& problems) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &problems, ErrorToJump, WarningOrCap, &problems,
                                  AllocateForPng, FreeForPng);
}

DecodeStatus PngFailure(const PngReadProblems& problems, DecodeStatus otherwise) {
  if (otherwise != DecodeStatus::Corrupt) return otherwise;
  if (problems.metadataTooLarge) return DecodeStatus::MetadataTooLarge;
  if (problems.allocationFailed) return DecodeStatus::OutOfMemory;
  return otherwise;
}

DecodeStatus CheckPngSize(png_structp png, png_infop info, const DecodeOptions& options) {
  const std::uint64_t width = png_get_image_width(png, info);
  if (width * png_get_image_height(png, info) > options.maxPixels) return DecodeStatus::TooLarge;
  // libpng's rows: the current and previous row, interlacing's and the transformations' (at most
  // 8 bytes a pixel), a few of each.
  static_cast<PngReadProblems*>(png_get_mem_ptr(png))->allowance += static_cast<std::size_t>(8 * (width * 8 + 64));
  return DecodeStatus::Ok;
}

void SetPngReadingLimits(png_structp png) {
  png_set_benign_errors(png, 1);  // a bad ancillary chunk is dropped, not fatal
  png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
  png_set_chunk_malloc_max(png, kMaxMetadataBytes);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
}

void ReadPngStoredColour(int bitDepth, int colourType, ImageMetadata& metadata) {
  metadata.storedBits = bitDepth;
  if (colourType == PNG_COLOR_TYPE_PALETTE) metadata.storedColour = StoredColour::Palette;
  else if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
    metadata.storedColour = bitDepth == 1 ? StoredColour::Bilevel : StoredColour::Grey;
}

void SetPngTransformations(png_structp png, int bitDepth, int colourType) {
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (bitDepth == 16) png_set_scale_16(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_bgr(png);
}

void ReadPngMetadata(png_structp png, png_infop info, ImageMetadata& metadata) {
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    metadata.dpiX = DpiFromDotsPerMetre(resX);
    metadata.dpiY = DpiFromDotsPerMetre(resY);
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile != nullptr)
    metadata.icc.assign(profile, profile + profileLength);
  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif != nullptr) {
    metadata.exif.assign(exif, exif + exifLength);
  }
  png_textp texts = nullptr;
  int count = 0;
  if (png_get_text(png, info, &texts, &count) > 0) {
    for (int i = 0; i < count; ++i) {
      const std::size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                                   : texts[i].text_length;
      if (std::strcmp(texts[i].key, kXmpKeyword) == 0) {
        metadata.xmp.assign(texts[i].text, texts[i].text + length);
      } else if (std::strcmp(texts[i].key, "Raw profile type exif") == 0 && metadata.exif.empty()) {
        metadata.exif = RawProfile(texts[i].text, length);
        if (metadata.exif.size() >= 6 && std::memcmp(metadata.exif.data(), "Exif\0\0", 6) == 0)
          metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
      } else if (std::strcmp(texts[i].key, "Raw profile type xmp") == 0 && metadata.xmp.empty()) {
        metadata.xmp = RawProfile(texts[i].text, length);
      } else if (std::strcmp(texts[i].key, "Raw profile type iptc") == 0 && metadata.iptc.empty()) {
        // IPTC records as they are, or inside Photoshop resources.
        std::vector<std::uint8_t> raw = RawProfile(texts[i].text, length);
        if (!raw.empty() && raw[0] == 0x1C) metadata.iptc = std::move(raw);
        else if (!raw.empty()) IptcFromPhotoshop(raw.data(), raw.size(), metadata.iptc);
      }
    }
  }
}

namespace {

// Runs libpng; returns with read.status set. Only plain pointers live in this frame.
void ReadPng(png_structp png, png_infop info, PngRead& read) {
  if (setjmp(png_jmpbuf(png))) {
    return;  // read.status says what failed (Corrupt unless a step set it otherwise)
  }
  png_set_read_fn(png, &read, ReadFromSource);
  SetPngReadingLimits(png);
  png_read_info(png, info);
  if ((read.status = CheckPngSize(png, info, *read.options)) != DecodeStatus::Ok) return;
  read.status = DecodeStatus::Corrupt;

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  ReadPngStoredColour(bitDepth, colourType, read.image->metadata);

  const bool grey16 = PrepareGrey16(png, info, read.grey16);
  if (!grey16) SetPngTransformations(png, bitDepth, colourType);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const PixelLayout layout = hasAlpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (grey16 ? (hasAlpha ? 4 : 2) : BytesPerPixel(layout));
  if (png_get_rowbytes(png, info) != rowBytes) {
    read.status = DecodeStatus::Corrupt;
    return;
  }
  const DecodeStatus allocated = AllocatePixels(width, height, layout, *read.options, *read.image);
  if (allocated != DecodeStatus::Ok) {
    read.status = allocated;
    return;
  }
  read.status = DecodeStatus::Corrupt;
  if (grey16) {
    // Row by row through the profile at 16 bits (the file is not interlaced).
    read.wideRow.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, read.wideRow.data(), nullptr);
      ConvertGrey16Row(read.grey16, read.wideRow.data(),
                       read.image->pixels.data() + static_cast<std::size_t>(y) * read.image->stride, width, hasAlpha,
                       read.scratch);
    }
  } else {
    read.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      read.rows[y] = read.image->pixels.data() + static_cast<std::size_t>(y) * read.image->stride;
    png_read_image(png, read.rows.data());
  }
  png_read_end(png, info);  // picks up metadata chunks that follow the pixels
  if (static_cast<PngReadProblems*>(png_get_mem_ptr(png))->metadataTooLarge) return;  // a chunk was dropped
  if (read.options->readMetadata) ReadPngMetadata(png, info, read.image->metadata);
  if (grey16) {
    // The pixels are sRGB now; the grey profile describes them no longer.
    read.image->metadata.icc = colour::SrgbProfileBytes();
    read.image->metadata.convertedToSrgb = true;
  }
  read.status = DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecodePng(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  PngReadProblems problems;
  png_structp png = CreatePngReader(problems);
  if (png == nullptr) return DecodeStatus::OutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return DecodeStatus::OutOfMemory;
  }
  PngRead read;
  read.source = &source;
  read.options = &options;
  read.image = &image;
  try {
    ReadPng(png, info, read);
  } catch (const std::bad_alloc&) {
    read.status = DecodeStatus::OutOfMemory;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  read.status = PngFailure(problems, read.status);
  if (read.status != DecodeStatus::Ok) image = DecodedImage{};
  else image.format = FileFormat::Png;
  return read.status;
}

}  // namespace qel::codecs::detail

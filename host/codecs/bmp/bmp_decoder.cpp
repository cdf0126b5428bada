// BMP decoding, written by hand: core (12-byte) and info (40 to 124-byte) headers; 1, 4 and 8-bit
// palettes, RLE4 and RLE8, 16 and 32-bit bitfields (5-5-5 by default), 24 and 32-bit BGR; bottom-up
// and top-down rows. Every size, offset and index is checked against the file before it is used.
// 32-bit files with an alpha mask (or a V4/V5 header naming one) give BGRA, the rest BGR.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// One channel of a bitfield: where it sits and how to widen it to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::uint8_t Extract(std::uint32_t value) const {
    if (bits == 0) return 0;
    const std::uint32_t raw = (value & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(raw >> (bits - 8));
    return static_cast<std::uint8_t>((raw * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

bool MakeChannel(std::uint32_t mask, Channel& channel) {
  channel = {};
  if (mask == 0) return true;
  channel.mask = mask;
  while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
  const std::uint32_t shifted = mask >> channel.shift;
  while (channel.bits < 32 && ((shifted >> channel.bits) & 1u) != 0) ++channel.bits;
  // The mask must be one run of ones.
  return channel.bits == 32 || (shifted >> channel.bits) == 0;
}

struct Header {
  std::uint32_t pixelOffset = 0;
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows run top-down
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t coloursUsed = 0;
  std::int32_t pelsPerMetreX = 0;
  std::int32_t pelsPerMetreY = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasMasks = false;
};

DecodeStatus ReadHeader(const std::uint8_t* bytes, std::size_t size, Header& header) {
  if (size < 14 + 12) return DecodeStatus::Corrupt;
  header.pixelOffset = U32(bytes + 10);
  header.headerSize = U32(bytes + 14);
  const std::uint8_t* info = bytes + 14;
  if (header.headerSize == 12) {
    header.width = U16(info + 4);
    header.height = U16(info + 6);
    header.bitCount = U16(info + 10);
    if (U16(info + 8) != 1) return DecodeStatus::Corrupt;
    return DecodeStatus::Ok;
  }
  if (header.headerSize < 40 || header.headerSize > size - 14) return DecodeStatus::Corrupt;
  header.width = static_cast<std::int32_t>(U32(info + 4));
  header.height = static_cast<std::int32_t>(U32(info + 8));
  if (U16(info + 12) != 1) return DecodeStatus::Corrupt;
  header.bitCount = U16(info + 14);
  header.compression = U32(info + 16);
  header.pelsPerMetreX = static_cast<std::int32_t>(U32(info + 24));
  header.pelsPerMetreY = static_cast<std::int32_t>(U32(info + 28));
  header.coloursUsed = U32(info + 32);
  if (header.compression == kBitfields || header.compression == kAlphaBitfields) {
    // Masks follow a 40-byte header, or sit inside a longer one.
    const std::size_t maskCount = header.compression == kAlphaBitfields ? 4 : 3;
    const std::size_t at = 14 + 40;
    if (size < at + maskCount * 4) return DecodeStatus::Corrupt;
    for (std::size_t i = 0; i < maskCount; ++i) header.masks[i] = U32(bytes + at + i * 4);
    if (header.headerSize >= 56 && maskCount == 3) header.masks[3] = U32(bytes + at + 12);
    header.hasMasks = true;
  } else if (header.headerSize >= 56 && header.bitCount == 32 && header.compression == kRgb) {
    // A V4/V5 header naming an alpha mask over plain 32-bit rows.
    header.masks[3] = U32(bytes + 14 + 52);
  }
  return DecodeStatus::Ok;
}

struct Palette {
  std::uint8_t bgr[256][3] = {};
  std::uint32_t count = 0;
};

DecodeStatus ReadPalette(const std::uint8_t* bytes, std::size_t size, const Header& header, Palette& palette) {
  if (header.bitCount > 8) return DecodeStatus::Ok;
  const std::uint32_t most = 1u << header.bitCount;
  std::uint32_t count = header.coloursUsed == 0 || header.headerSize == 12 ? most : header.coloursUsed;
  if (count > most) return DecodeStatus::Corrupt;
  const std::size_t entryBytes = header.headerSize == 12 ? 3 : 4;
  const std::uint64_t start = 14 + static_cast<std::uint64_t>(header.headerSize) +
                              (header.compression == kBitfields ? 12 : header.compression == kAlphaBitfields ? 16 : 0);
  if (start + static_cast<std::uint64_t>(count) * entryBytes > std::min<std::uint64_t>(size, header.pixelOffset))
    return DecodeStatus::Corrupt;
  for (std::uint32_t i = 0; i < count; ++i) std::memcpy(palette.bgr[i], bytes + start + i * entryBytes, 3);
  palette.count = count;
  return DecodeStatus::Ok;
}

// Draws run-length coded 4 or 8-bit indices into BGRA rows (bottom-up as stored), opaque; pixels
// the runs skip keep alpha 0, as the system's decoder shows them.
DecodeStatus ExpandRle(const std::uint8_t* data, std::size_t size, bool four, const Palette& palette,
                       DecodedImage& image) {
  const std::uint32_t width = image.width, height = image.height;
  std::uint32_t x = 0, y = 0;
  std::size_t at = 0;
  auto put = [&](std::uint32_t index) {
    if (x >= width || y >= height || index >= palette.count) return false;
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(height - 1 - y) * image.stride + x * 4;
    std::memcpy(out, palette.bgr[index], 3);
    out[3] = 255;
    ++x;
    return true;
  };
  while (true) {
    if (size - at < 2) return DecodeStatus::Corrupt;
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = four ? ((i & 1) ? value & 0x0F : value >> 4) : value;
        if (!put(index)) return DecodeStatus::Corrupt;
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      if (y > height) return DecodeStatus::Corrupt;
    } else if (value == 1) {  // end of bitmap
      return DecodeStatus::Ok;
    } else if (value == 2) {  // delta
      if (size - at < 2) return DecodeStatus::Corrupt;
      x += data[at];
      y += data[at + 1];
      at += 2;
      if (x > width || y > height) return DecodeStatus::Corrupt;
    } else {  // a literal run of value pixels, padded to 16 bits
      const std::size_t literalBytes = four ? (value + 1u) / 2 : value;
      const std::size_t padded = (literalBytes + 1) & ~std::size_t{1};
      if (size - at < padded) return DecodeStatus::Corrupt;
      for (std::uint32_t i = 0; i < value; ++i) {
        const std::uint8_t byte = data[at + (four ? i / 2 : i)];
        const std::uint32_t index = four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte;
        if (!put(index)) return DecodeStatus::Corrupt;
      }
      at += padded;
    }
  }
}

bool AllOpaque(const DecodedImage& image) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

// The head of the file is bytes[0, size); the file has fileSize bytes. The stored rows are read
// from bytes, which then hold the whole file, or, with rowSource, from the file one row at a time.
DecodeStatus DecodeBmpBytes(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, ByteSource* rowSource,
                            const DecodeOptions& options, DecodedImage& image) {
  Header header;
  DecodeStatus status = ReadHeader(bytes, size, header);
  if (status != DecodeStatus::Ok) return status;
  if (header.width <= 0 || header.height == 0 || header.height == std::numeric_limits<std::int32_t>::min())
    return DecodeStatus::Corrupt;
  const bool topDown = header.height < 0;
  const std::uint32_t width = static_cast<std::uint32_t>(header.width);
  const std::uint32_t height = static_cast<std::uint32_t>(topDown ? -header.height : header.height);
  if (static_cast<std::uint64_t>(width) * height > options.maxPixels) return DecodeStatus::TooLarge;
  const std::uint16_t bits = header.bitCount;
  const bool rle = header.compression == kRle8 || header.compression == kRle4;
  if (rle && (topDown || bits != (header.compression == kRle8 ? 8 : 4))) return DecodeStatus::Corrupt;
  if (header.compression == kBitfields || header.compression == kAlphaBitfields) {
    if (bits != 16 && bits != 32) return DecodeStatus::Corrupt;
  } else if (header.compression != kRgb && !rle) {
    return DecodeStatus::Corrupt;  // JPEG or PNG inside BMP and other rarities
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return DecodeStatus::Corrupt;
  if (header.pixelOffset >= fileSize) return DecodeStatus::Corrupt;
  if (rowSource != nullptr && (rle || header.pixelOffset > size)) return DecodeStatus::Unsupported;  // read whole

  Palette palette;
  status = ReadPalette(bytes, size, header, palette);
  if (status != DecodeStatus::Ok) return status;

  Channel channels[4];
  std::uint32_t masks[4] = {header.masks[0], header.masks[1], header.masks[2], header.masks[3]};
  if (!header.hasMasks && bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (!header.hasMasks && bits == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  for (int i = 0; i < 4; ++i)
    if (!MakeChannel(masks[i], channels[i])) return DecodeStatus::Corrupt;

  const std::uint8_t* data = bytes + header.pixelOffset;
  const std::uint64_t dataSize = fileSize - header.pixelOffset;
  if (rle) {
    status = AllocatePixels(width, height, PixelLayout::Bgra32, options, image, true);
    if (status != DecodeStatus::Ok) return status;
    status = ExpandRle(data, static_cast<std::size_t>(dataSize), header.compression == kRle4, palette, image);
    if (status != DecodeStatus::Ok) return status;
    if (AllOpaque(image)) return CompactToBgr(image, options.rowAlignment);
    return DecodeStatus::Ok;
  }
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // The last row need not carry its padding.
  const std::uint64_t needed = rowBytes * (height - 1) + (static_cast<std::uint64_t>(width) * bits + 7) / 8;
  if (needed > dataSize) return DecodeStatus::Corrupt;

  const bool alpha = bits >= 16 && channels[3].bits > 0;
  const PixelLayout layout = alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  status = AllocatePixels(width, height, layout, options, image);
  if (status != DecodeStatus::Ok) return status;
  const std::size_t outBytes = BytesPerPixel(layout);
  std::vector<std::uint8_t> stored(rowSource != nullptr ? static_cast<std::size_t>(rowBytes) : 0);

  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = topDown ? row : height - 1 - row;  // the displayed row this stored row lands on
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    const std::uint8_t* in = data + rowBytes * row;
    if (rowSource != nullptr) {
      // The last row may lack its padding; what is there is read.
      const std::uint64_t at = header.pixelOffset + rowBytes * row;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, fileSize - at));
      if (!rowSource->Seek(at) || rowSource->Read(stored.data(), count) != count) return DecodeStatus::Corrupt;
      in = stored.data();
    }
    for (std::uint32_t x = 0; x < width; ++x, out += outBytes) {
      if (bits <= 8) {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
        const std::uint32_t index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.count) return DecodeStatus::Corrupt;
        std::memcpy(out, palette.bgr[index], 3);
        if (alpha) out[3] = 255;
      } else if (bits == 24) {
        std::memcpy(out, in + x * 3, 3);
      } else {
        const std::uint32_t value = bits == 16 ? U16(in + x * 2) : U32(in + x * 4);
        out[0] = channels[2].Extract(value);
        out[1] = channels[1].Extract(value);
        out[2] = channels[0].Extract(value);
        if (alpha) out[3] = channels[3].Extract(value);
      }
    }
  }
  return DecodeStatus::Ok;
}

void ReadResolution(const std::uint8_t* bytes, std::size_t size, ImageMetadata& metadata) {
  if (size < 14 + 40 || U32(bytes + 14) < 40) return;
  const auto x = static_cast<std::int32_t>(U32(bytes + 14 + 24));
  const auto y = static_cast<std::int32_t>(U32(bytes + 14 + 28));
  if (x > 0 && y > 0) {
    metadata.dpiX = DpiFromDotsPerMetre(x);
    metadata.dpiY = DpiFromDotsPerMetre(y);
  }
}

}  // namespace

DecodeStatus DecodeBmp(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::vector<std::uint8_t> storage;
  BudgetReservation held;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  DecodeStatus status = DecodeStatus::Unsupported;
  // A large file's uncompressed rows are read one at a time, after its first megabyte (headers,
  // masks and palette), so that the file is not held beside its pixels.
  constexpr std::size_t kHead = std::size_t{1} << 20;
  if (!source.InMemory() && source.Size() > kHead && source.Seek(0)) {
    storage.resize(kHead);
    if (source.Read(storage.data(), kHead) == kHead) {
      bytes = storage.data();
      size = kHead;
      status = DecodeBmpBytes(bytes, size, source.Size(), &source, options, image);
    }
  }
  if (status == DecodeStatus::Unsupported) {  // RLE, or a file the head does not describe whole
    image = DecodedImage{};
    if (const DecodeStatus read = source.Whole(storage, held, bytes, size); read != DecodeStatus::Ok) return read;
    status = DecodeBmpBytes(bytes, size, size, nullptr, options, image);
  }
  if (status != DecodeStatus::Ok) {
    image = DecodedImage{};
    return status;
  }
  if (options.readMetadata) ReadResolution(bytes, size, image.metadata);
  image.format = FileFormat::Bmp;
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail

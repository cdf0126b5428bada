// PNG chunks written by hand for the parallel encoder: signature, IHDR, pHYs, iCCP, eXIf, iTXt (XMP).
#include "host/codecs/png/png_chunk_writer.h"
#include "host/codecs/metadata/iptc_block.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

namespace qel::codecs::detail {

// Builds PNG chunks in memory and writes them to a C stream. WritePngHead assembles the payload of
// each header or metadata chunk and hands it to WritePngChunk, which checks the size, has
// MakePngChunk frame it and writes the result in one call. A false return means that output
// stopped there, possibly with part of the file already written.
void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Expects a size that WritePngChunk has already limited. A 13-byte IHDR payload makes 25 bytes:
// length at 0, type at 4, data at 8 and the CRC at 21.
std::vector<std::uint8_t> MakePngChunk(const char type[4], const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> chunk(12 + size);
  PutBigEndian32(chunk.data(), static_cast<std::uint32_t>(size));
  std::memcpy(chunk.data() + 4, type, 4);
  // data may be null when size is 0, as for IEND, and memcpy must not be given a null pointer.
  if (size > 0) std::memcpy(chunk.data() + 8, data, size);
  const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(size + 4));
  PutBigEndian32(chunk.data() + 8 + size, static_cast<std::uint32_t>(crc));
  return chunk;
}

bool WritePngChunk(std::FILE* file, const char type[4], const std::uint8_t* data, std::size_t size) {
  // PNG limits a chunk's length to 2^31 - 1; checking first also keeps the 32-bit casts in
  // MakePngChunk exact.
  if (size > 0x7FFFFFFFu) return false;
  const std::vector<std::uint8_t> chunk = MakePngChunk(type, data, size);
  return std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
}

// The order matters: PNG wants the signature, then IHDR, and pHYs and iCCP ahead of the first
// IDAT. Empty metadata fields produce no chunk.
bool WritePngHead(std::FILE* file, const ImageView& image, const MetadataToWrite& metadata) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fwrite(kSignature, 1, sizeof kSignature, file) != sizeof kSignature) return false;
  std::uint8_t header[13];
  PutBigEndian32(header, image.width);
  PutBigEndian32(header + 4, image.height);
  header[8] = 8;                                                  // bit depth
  header[9] = image.layout == PixelLayout::Bgra32 ? 6 : image.layout == PixelLayout::Grey8 ? 0 : 2;  // RGBA, grey, RGB
  header[10] = header[11] = header[12] = 0;                       // deflate, adaptive filters, no interlace
  if (!WritePngChunk(file, "IHDR", header, sizeof header)) return false;

  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    std::uint8_t physical[9];
    // pHYs holds whole numbers, so 11811.02 dots per metre is stored as 11811.
    PutBigEndian32(physical, static_cast<std::uint32_t>(std::lround(DotsPerMetreFromDpi(metadata.dpiX))));
    PutBigEndian32(physical + 4, static_cast<std::uint32_t>(std::lround(DotsPerMetreFromDpi(metadata.dpiY))));
    physical[8] = 1;  // metres
    if (!WritePngChunk(file, "pHYs", physical, sizeof physical)) return false;
  }
  if (!metadata.icc.empty()) {
    static constexpr char kName[] = "ICC Profile";
    std::vector<std::uint8_t> data(kName, kName + sizeof kName);  // the name and its zero
    data.push_back(0);                                           // deflate
    // packedSize goes in as the room available and comes back as the bytes used, hence the second
    // resize. The compressed profile starts at offset 13, after the 12-byte name and the method
    // byte.
    uLongf packedSize = compressBound(static_cast<uLong>(metadata.icc.size()));
    const std::size_t start = data.size();
    data.resize(start + packedSize);
    if (compress2(data.data() + start, &packedSize, metadata.icc.data(), static_cast<uLong>(metadata.icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
      return false;
    data.resize(start + packedSize);
    if (!WritePngChunk(file, "iCCP", data.data(), data.size())) return false;
  }
  if (!metadata.exif.empty() && !WritePngChunk(file, "eXIf", metadata.exif.data(), metadata.exif.size()))
    return false;
  if (!metadata.xmp.empty()) {
    static constexpr char kKeyword[] = "XML:com.adobe.xmp";
    std::vector<std::uint8_t> data(kKeyword, kKeyword + sizeof kKeyword);
    data.insert(data.end(), {0, 0, 0, 0});  // not compressed, method 0, no language, no translated keyword
    data.insert(data.end(), metadata.xmp.begin(), metadata.xmp.end());
    if (!WritePngChunk(file, "iTXt", data.data(), data.size())) return false;
  }
  if (!metadata.iptc.empty()) {
    static constexpr char kKeyword[] = "Raw profile type iptc";
    // The binary records travel as text under the keyword that ReadPngMetadata looks for. The
    // chunk's length marks the end of the text, so no zero follows it.
    const std::string text = RawProfileText("iptc", metadata.iptc);
    std::vector<std::uint8_t> data(kKeyword, kKeyword + sizeof kKeyword);  // keyword and its zero
    data.insert(data.end(), text.begin(), text.end());
    if (!WritePngChunk(file, "tEXt", data.data(), data.size())) return false;
  }
  return true;
}

}  // namespace qel::codecs::detail

// Byte-level builders for small PNG and BMP files, so that tests can make exactly the variant or
// the damage they need: any bit depth and colour type, tRNS, wrong sizes, bad indices, RLE runs.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace codec_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

inline void PutBig32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
inline void PutLittle16(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
inline void PutLittle32(Bytes& out, std::uint32_t v) {
  PutLittle16(out, v & 0xFFFF);
  PutLittle16(out, v >> 16);
}

inline void PngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) blocks.
inline Bytes StoredZlib(const Bytes& raw) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    PutLittle16(out, static_cast<std::uint32_t>(n));
    PutLittle16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(out, (b << 16) | a);
  return out;
}

struct PngContent {
  std::uint32_t width = 1, height = 1;
  std::uint8_t bitDepth = 8, colourType = 2;
  Bytes rows;     // unfiltered packed rows; a zero filter byte is added before each
  Bytes palette;  // PLTE, if any
  Bytes transparency;  // tRNS, if any
  std::vector<std::pair<std::string, Bytes>> extraChunks;  // written before IDAT
};

// The signature and IHDR of a PNG of that size and pixel type (no interlace), for the chunks that follow.
inline Bytes PngHead(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBig32(header, width);
  PutBig32(header, height);
  header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
  PngChunk(out, "IHDR", header);
  return out;
}

inline Bytes MakePng(const PngContent& content) {
  Bytes out = PngHead(content.width, content.height, content.bitDepth, content.colourType);
  if (!content.palette.empty()) PngChunk(out, "PLTE", content.palette);
  if (!content.transparency.empty()) PngChunk(out, "tRNS", content.transparency);
  for (const auto& [type, data] : content.extraChunks) PngChunk(out, type.c_str(), data);
  const std::size_t rowBytes = content.height == 0 ? 0 : content.rows.size() / content.height;
  Bytes raw;
  for (std::uint32_t y = 0; y < content.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), content.rows.begin() + y * rowBytes, content.rows.begin() + (y + 1) * rowBytes);
  }
  PngChunk(out, "IDAT", StoredZlib(raw));
  PngChunk(out, "IEND", {});
  return out;
}

struct BmpContent {
  std::int32_t width = 1, height = 1;  // negative height: top-down
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t headerSize = 40;
  std::vector<std::uint32_t> masks;  // written after a 40-byte header, or inside a longer one
  Bytes palette;                     // BGRX entries
  std::uint32_t coloursUsed = 0;
  Bytes pixels;                      // as stored
  std::int32_t pelsPerMetre = 0;
};

inline Bytes MakeBmp(const BmpContent& content) {
  Bytes info;
  if (content.headerSize == 12) {  // the old core header: 16-bit sizes, 3-byte palette entries
    PutLittle32(info, 12);
    PutLittle16(info, static_cast<std::uint32_t>(content.width));
    PutLittle16(info, static_cast<std::uint32_t>(content.height));
    PutLittle16(info, 1);
    PutLittle16(info, content.bitCount);
  } else {
  PutLittle32(info, content.headerSize);
  PutLittle32(info, static_cast<std::uint32_t>(content.width));
  PutLittle32(info, static_cast<std::uint32_t>(content.height));
  PutLittle16(info, 1);
  PutLittle16(info, content.bitCount);
  PutLittle32(info, content.compression);
  PutLittle32(info, static_cast<std::uint32_t>(content.pixels.size()));
  PutLittle32(info, static_cast<std::uint32_t>(content.pelsPerMetre));
  PutLittle32(info, static_cast<std::uint32_t>(content.pelsPerMetre));
  PutLittle32(info, content.coloursUsed);
  PutLittle32(info, 0);
  for (std::uint32_t mask : content.masks) PutLittle32(info, mask);
  while (info.size() < content.headerSize) info.push_back(0);
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + content.palette.size());
  Bytes out = {'B', 'M'};
  PutLittle32(out, static_cast<std::uint32_t>(offset + content.pixels.size()));
  PutLittle32(out, 0);
  PutLittle32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), content.palette.begin(), content.palette.end());
  out.insert(out.end(), content.pixels.begin(), content.pixels.end());
  return out;
}

}  // namespace codec_test

// Files in variants of TIFF and JPEG, made with libtiff and libjpeg or written byte by byte where
// no library we have writes them (12-bit and lossless JPEG, old-style JPEG inside TIFF).
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/libjpeg_writer.h"

namespace variant_files {

using Bytes = std::vector<std::uint8_t>;

// How one TIFF page stores its samples; pixel values are mid-range for every format.
struct TiffLayout {
  std::uint16_t bits = 8;
  std::uint16_t samples = 3;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t inkSet = 0;  // 0: no InkSet tag
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t subsampling = 0;  // YCbCr, both directions; 0: no tag
};

// Writes one page of the layout (8x4 pixels) as the tiff's next directory.
inline bool WriteTiffPage(TIFF* tiff, const TiffLayout& layout, std::uint32_t width = 8, std::uint32_t height = 4) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  if (layout.inkSet != 0) TIFFSetField(tiff, TIFFTAG_INKSET, layout.inkSet);
  if (layout.subsampling != 0) TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, layout.subsampling, layout.subsampling);
  if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (layout.compression == COMPRESSION_SGILOG) TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
  const std::size_t perRow = width * (separate ? 1u : layout.samples);
  // Room for a float a sample too: the LogLuv codec takes RGB floats whatever the stored depth.
  Bytes row(std::max<std::size_t>((perRow * layout.bits + 7) / 8, std::size_t{width} * layout.samples * 4), 0x60);
  if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bits == 32)
    for (std::size_t i = 0; i < perRow; ++i) reinterpret_cast<float*>(row.data())[i] = 0.5f;
  if (layout.compression == COMPRESSION_SGILOG)  // RGB floats for the LogLuv codec
    for (std::size_t i = 0; i < width * 3; ++i) reinterpret_cast<float*>(row.data())[i] = 0.25f;
  for (std::uint16_t plane = 0; plane < (separate ? layout.samples : 1); ++plane)
    for (std::uint32_t y = 0; y < height; ++y)
      if (TIFFWriteScanline(tiff, row.data(), y, plane) < 0) return false;
  return TIFFWriteDirectory(tiff) != 0;
}

// A TIFF of the layouts, one page each.
inline bool WriteTiff(const std::string& path, const std::vector<TiffLayout>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  bool written = true;
  for (const TiffLayout& page : pages) written = written && WriteTiffPage(tiff, page);
  TIFFClose(tiff);
  return written;
}

inline void Segment(Bytes& out, std::uint8_t marker, const Bytes& body) {
  const std::size_t length = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), body.begin(), body.end());
}

// An 8x8 grey JPEG whose every coefficient (or, lossless, every difference) is zero, with the
// start-of-frame marker and precision given: 0xC0 and 8 bits is an ordinary mid-grey file.
inline Bytes HandMadeJpeg(std::uint8_t startOfFrame, std::uint8_t precision) {
  Bytes out = {0xFF, 0xD8};
  const bool lossless = startOfFrame == 0xC3;
  if (!lossless) {
    Bytes table = {static_cast<std::uint8_t>(precision > 8 ? 0x10 : 0x00)};
    for (int i = 0; i < 64; ++i) {
      if (precision > 8) table.push_back(0);
      table.push_back(1);
    }
    Segment(out, 0xDB, table);
  }
  Segment(out, startOfFrame, {precision, 0, 8, 0, 8, 1, 1, 0x11, 0});
  const Bytes oneCode = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // one 1-bit code, symbol 0
  Bytes dc = {0x00};
  dc.insert(dc.end(), oneCode.begin(), oneCode.end());
  Segment(out, 0xC4, dc);
  if (!lossless) {
    Bytes ac = {0x10};
    ac.insert(ac.end(), oneCode.begin(), oneCode.end());  // the end-of-block code
    Segment(out, 0xC4, ac);
  }
  // Lossless: predictor 1 over the scan; otherwise the whole spectrum.
  Segment(out, 0xDA, lossless ? Bytes{1, 1, 0x00, 1, 0, 0} : Bytes{1, 1, 0x00, 0, 63, 0});
  if (lossless) out.insert(out.end(), 8, 0x00);  // 64 zero differences
  else out.push_back(0x3F);                      // DC difference 0, end of block, padding
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A baseline YCbCr JPEG of width x height pixels of one RGB colour, through libjpeg.
inline Bytes LibjpegFile(std::uint32_t width, std::uint32_t height, const std::uint8_t rgb[3]) {
  Bytes samples(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = rgb[i % 3];
  return codec_test::LibjpegFile(width, height, 3, JCS_RGB, samples, {},
                                 [](jpeg_compress_struct& info) { jpeg_set_quality(&info, 95, TRUE); });
}

// An old-style JPEG TIFF (compression 6) as early writers made them: the whole JPEG interchange
// stream pointed at by JPEGInterchangeFormat, YCbCr photometric, and no RowsPerStrip (nor, with
// strips false, StripOffsets and StripByteCounts).
inline Bytes OldStyleJpegTiff(const Bytes& jpeg, std::uint32_t width, std::uint32_t height, bool strips) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, 0}, {259, 3, 1, 6},
                                {262, 3, 1, 6},     {277, 3, 1, 3}};
  if (strips) entries.push_back({273, 4, 1, 0});
  if (strips) entries.push_back({279, 4, 1, static_cast<std::uint32_t>(jpeg.size())});
  entries.push_back({513, 4, 1, 0});
  entries.push_back({514, 4, 1, static_cast<std::uint32_t>(jpeg.size())});
  const std::uint32_t bitsAt = 8 + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
  const std::uint32_t jpegAt = bitsAt + 6;
  for (Entry& entry : entries) {
    if (entry.tag == 258) entry.value = bitsAt;
    if (entry.tag == 273 || entry.tag == 513) entry.value = jpegAt;
  }
  Bytes out = {'I', 'I', 42, 0};
  auto put16 = [&out](std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put32(8);
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    put16(entry.tag);
    put16(entry.type);
    put32(entry.count);
    if (entry.type == 3 && entry.count == 1) {
      put16(entry.value);
      put16(0);
    } else {
      put32(entry.value);
    }
  }
  put32(0);
  put16(8);
  put16(8);
  put16(8);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

}  // namespace variant_files

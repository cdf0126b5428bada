// The pixel formats of the engine's bitmaps (ImageFormat) and the one table of what each format is:
// its name, its bits per pixel and whether it carries alpha. Everything that sizes or interprets
// rows by format asks here.
#pragma once

#include <cstdint>

enum ImageFormat : int {
  Bgra32 = 0,    // blue, green, red, alpha (straight)
  Bgrx32 = 1,    // blue, green, red, unused
  Rgba32 = 2,    // red, green, blue, alpha (straight)
  Bgr24 = 3,     // blue, green, red: the one format the watermark module renders
  Bgr24Alt = 4,  // the same bytes, a layout the module does not accept as input
  Grey8 = 5,
  Mono1 = 6,     // most significant bit first, 1 = white
  Unknown = 7,
  Palette8 = 8,  // an index into the bitmap's palette
  Cmyk32 = 9,    // cyan, magenta, yellow, black ink, 0 = none
  Bgr565 = 10,   // 16-bit little-endian words: blue in bits 0-4, green 5-10, red 11-15
};

// Up to 256 palette entries as 0xAARRGGBB.
struct qel_palette {
  std::uint32_t count = 0;
  std::uint32_t entries[256] = {};
};

namespace qel::pixels {

struct FormatTraits {
  ImageFormat format;
  const char* name;  // as scripts see it: LBitmap.Bgra32, ...
  int bitsPerPixel;
  bool alpha;
};

inline constexpr FormatTraits kFormats[] = {
    {Bgra32, "Bgra32", 32, true},    {Bgrx32, "Bgrx32", 32, false}, {Rgba32, "Rgba32", 32, true},
    {Bgr24, "Bgr24", 24, false},     {Bgr24Alt, "Bgr24Alt", 24, false}, {Grey8, "Grey8", 8, false},
    {Mono1, "Mono1", 1, false},      {Palette8, "Palette8", 8, false}, {Cmyk32, "Cmyk32", 32, false},
    {Bgr565, "Bgr565", 16, false},
};

// The traits of a format, or null for Unknown and values that name no format.
constexpr const FormatTraits* TraitsOf(int format) {
  for (const FormatTraits& traits : kFormats)
    if (traits.format == format) return &traits;
  return nullptr;
}

// Bits per pixel: 0 for Unknown and for values that name no format.
constexpr int BitsPerPixel(int format) {
  const FormatTraits* traits = TraitsOf(format);
  return traits != nullptr ? traits->bitsPerPixel : 0;
}

constexpr bool HasAlpha(int format) {
  const FormatTraits* traits = TraitsOf(format);
  return traits != nullptr && traits->alpha;
}

// Bytes of a row of width pixels, without padding.
constexpr std::uint64_t RowBytes(int format, std::uint64_t width) {
  return (width * static_cast<std::uint64_t>(BitsPerPixel(format)) + 7) / 8;
}

}  // namespace qel::pixels

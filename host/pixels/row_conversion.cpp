// Rows are converted a run at a time: the source run is read into straight-alpha pixels, which are
// then written in the destination format, each step one tight loop per format. Equal formats copy.
#include "host/pixels/row_conversion.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Converts single pixel rows between formats, swaps red and blue, and reads one pixel's colour,
// keeping no state but a cached processor test. ConvertRow asks CanConvert, copies directly when
// both formats hold the same bytes, and otherwise alternates Read and Write over a small stack
// buffer. PixelAt is a Read of one column. SwapRedAndBlue sends four-byte pixels through
// ConvertRow and handles three-byte ones itself, with the shuffle where the build and processor
// have it.
#define QEL_SWAP_WITH_SHUFFLE 1
#endif

namespace qel::pixels {
namespace {

#ifdef QEL_SWAP_WITH_SHUFFLE
// Five 3-byte pixels a step through one 16-byte shuffle, the sixteenth byte carried as it is (the
// next step, or the caller's tail, writes it). Returns how many pixels it did.
__attribute__((target("ssse3"))) std::size_t SwapThreeBytePixelsWithShuffle(const std::uint8_t* from,
                                                                              std::uint8_t* to,
                                                                              std::size_t width) {
  // Each entry names the source byte for that position: 2, 1, 0 reverses the first pixel, and the
  // final 15 leaves the last byte in place.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t x = 0;
  // A step touches 16 bytes but finishes only 15, so a sixth pixel must exist: width 5 does no
  // step, width 12 steps at 0 and 5 and returns 10. The unchanged sixteenth byte also lets from
  // and to be the same row, since the next step still reads its original value.
  for (; x + 6 <= width; x += 5) {  // 16 bytes from pixel x stay inside the row
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x * 3), _mm_shuffle_epi8(pixels, order));
  }
  return x;
}

// Must be asked before the shuffle function is called, which uses instructions that a processor
// without SSSE3 cannot run. The answer is kept after the first call.
bool HasShuffle() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

constexpr std::size_t kRun = 256;

// The weights add up to 1000 and the 500 rounds to nearest: white gives 255 and pure red 76. Alpha
// is ignored.
std::uint8_t Luma(const Bgra& pixel) {
  return static_cast<std::uint8_t>((pixel.r * 299u + pixel.g * 587u + pixel.b * 114u + 500u) / 1000u);
}

// Repeats the top bits in the low ones so that the full range is reached: 5-bit 31 becomes 248 | 7
// = 255, and 16 becomes 132. A bits value other than 5 is treated as 6.
std::uint8_t Expand(unsigned value, unsigned bits) {
  return static_cast<std::uint8_t>(bits == 5 ? (value << 3) | (value >> 2) : (value << 2) | (value >> 4));
}

Bgra FromPalette(const qel_palette* palette, std::uint8_t index) {
  // Without a palette the index itself serves as a grey level; an index past the count gives
  // opaque black. The entry's own alpha is dropped.
  if (palette == nullptr) return {index, index, index, 255};
  if (index >= palette->count) return {0, 0, 0, 255};
  const std::uint32_t entry = palette->entries[index];
  return {static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry >> 16),
          255};
}

// Reads count pixels from column first on.
void Read(const std::uint8_t* row, ImageFormat format, const qel_palette* palette, std::size_t first,
          std::size_t count, Bgra* out) {
  switch (format) {
    case Bgra32:
      for (const std::uint8_t* p = row + first * 4; count-- > 0; p += 4) *out++ = {p[0], p[1], p[2], p[3]};
      return;
    case Bgrx32:
      for (const std::uint8_t* p = row + first * 4; count-- > 0; p += 4) *out++ = {p[0], p[1], p[2], 255};
      return;
    case Rgba32:
      for (const std::uint8_t* p = row + first * 4; count-- > 0; p += 4) *out++ = {p[2], p[1], p[0], p[3]};
      return;
    case Bgr24:
    case Bgr24Alt:
      for (const std::uint8_t* p = row + first * 3; count-- > 0; p += 3) *out++ = {p[0], p[1], p[2], 255};
      return;
    case Grey8:
      for (const std::uint8_t* p = row + first; count-- > 0; ++p) *out++ = {*p, *p, *p, 255};
      return;
    case Mono1:
      for (std::size_t x = first; count-- > 0; ++x) {
        // Column 10 is bit 5 of byte 1, so a run may begin in the middle of a byte.
        const std::uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
        *out++ = {v, v, v, 255};
      }
      return;
    case Palette8:
      for (const std::uint8_t* p = row + first; count-- > 0; ++p) *out++ = FromPalette(palette, *p);
      return;
    case Cmyk32:
      for (const std::uint8_t* p = row + first * 4; count-- > 0; p += 4) {
        // Black scales what the other inks leave, and 127 rounds the division. Cyan lowers red,
        // magenta green and yellow blue, hence the reversed byte order.
        const unsigned light = 255u - p[3];
        *out++ = {static_cast<std::uint8_t>(((255u - p[2]) * light + 127) / 255),
                  static_cast<std::uint8_t>(((255u - p[1]) * light + 127) / 255),
                  static_cast<std::uint8_t>(((255u - p[0]) * light + 127) / 255), 255};
      }
      return;
    case Bgr565:
      for (const std::uint8_t* p = row + first * 2; count-- > 0; p += 2) {
        const unsigned word = p[0] | (p[1] << 8);
        *out++ = {Expand(word & 31, 5), Expand((word >> 5) & 63, 6), Expand(word >> 11, 5), 255};
      }
      return;
    default:
      // PixelAt does not ask CanConvert, so an Unknown format can arrive here; the output is still
      // filled.
      std::fill(out, out + count, Bgra{});
      return;
  }
}

// Writes count pixels from column first on.
void Write(const Bgra* in, std::size_t count, std::uint8_t* row, ImageFormat format, std::size_t first) {
  switch (format) {
    case Bgra32:
      for (std::uint8_t* p = row + first * 4; count-- > 0; p += 4, ++in) p[0] = in->b, p[1] = in->g, p[2] = in->r, p[3] = in->a;
      return;
    case Bgrx32:
      for (std::uint8_t* p = row + first * 4; count-- > 0; p += 4, ++in) p[0] = in->b, p[1] = in->g, p[2] = in->r, p[3] = 255;
      return;
    case Rgba32:
      for (std::uint8_t* p = row + first * 4; count-- > 0; p += 4, ++in) p[0] = in->r, p[1] = in->g, p[2] = in->b, p[3] = in->a;
      return;
    case Bgr24:
    case Bgr24Alt:
      for (std::uint8_t* p = row + first * 3; count-- > 0; p += 3, ++in) p[0] = in->b, p[1] = in->g, p[2] = in->r;
      return;
    case Grey8:
      for (std::uint8_t* p = row + first; count-- > 0; ++p, ++in) *p = Luma(*in);
      return;
    case Mono1:
      for (std::size_t x = first; count-- > 0; ++x, ++in) {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        // Changes only this pixel's bit, so bits of the last byte beyond the row keep their
        // values. A luma of 128 or more becomes white.
        row[x / 8] = Luma(*in) >= 128 ? row[x / 8] | bit : row[x / 8] & ~bit;
      }
      return;
    case Cmyk32:
      for (std::uint8_t* p = row + first * 4; count-- > 0; p += 4, ++in) {
        // The strongest channel sets the black ink and the others are scaled against it: red 200,
        // green 100, blue 0 gives black 55, cyan 0, magenta 128, yellow 255.
        const unsigned most = std::max({in->r, in->g, in->b});
        p[3] = static_cast<std::uint8_t>(255 - most);
        // Pure black needs no coloured ink, and the divisions below would divide by zero.
        if (most == 0) {
          p[0] = p[1] = p[2] = 0;
          continue;
        }
        p[0] = static_cast<std::uint8_t>((255u * (most - in->r) + most / 2) / most);
        p[1] = static_cast<std::uint8_t>((255u * (most - in->g) + most / 2) / most);
        p[2] = static_cast<std::uint8_t>((255u * (most - in->b) + most / 2) / most);
      }
      return;
    case Bgr565:
      for (std::uint8_t* p = row + first * 2; count-- > 0; p += 2, ++in) {
        // Scales with rounding, so 255 maps to 31 or 63. Pure red gives 0xF800, stored as 0x00
        // then 0xF8.
        const unsigned word = ((in->r * 31u + 127) / 255) << 11 | ((in->g * 63u + 127) / 255) << 5 |
                              ((in->b * 31u + 127) / 255);
        p[0] = static_cast<std::uint8_t>(word), p[1] = static_cast<std::uint8_t>(word >> 8);
      }
      return;
    default:
      return;
  }
}

}  // namespace

// Palette8 can only be a source, because Write has no way to choose an index; even Palette8 to
// Palette8 is refused.
bool CanConvert(int from, int to) { return TraitsOf(from) != nullptr && TraitsOf(to) != nullptr && to != Palette8; }

void ConvertRow(const std::uint8_t* from, ImageFormat fromFormat, const qel_palette* palette, std::uint8_t* to,
                ImageFormat toFormat, std::size_t width) {
  // A refused pair leaves the destination row untouched.
  if (!CanConvert(fromFormat, toFormat)) return;
  const bool sameBytes = fromFormat == toFormat || (BitsPerPixel(fromFormat) == 24 && BitsPerPixel(toFormat) == 24);
  if (sameBytes) {
    // memmove allows overlapping rows. Sizes round up to whole bytes: a Mono1 row of 10 pixels
    // copies 2 bytes, including the 6 unused bits.
    if (from != to) std::memmove(to, from, static_cast<std::size_t>(RowBytes(fromFormat, width)));
    return;
  }
  Bgra run[kRun];
  // Width 600 runs as 256, 256 and 88. Each run is read in full before it is written, so
  // converting in place works only if destination pixels are no wider than source pixels.
  for (std::size_t first = 0; first < width; first += kRun) {
    const std::size_t count = std::min(kRun, width - first);
    Read(from, fromFormat, palette, first, count, run);
    Write(run, count, to, toFormat, first);
  }
}

// For four bytes the conversion exchanges bytes 0 and 2 and keeps alpha, so it serves both
// directions. Any other bytesPerPixel is handled as 3.
void SwapRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t width, std::size_t bytesPerPixel) {
  if (bytesPerPixel == 4) {
    ConvertRow(from, Bgra32, nullptr, to, Rgba32, width);
    return;
  }
  std::size_t x = 0;
#ifdef QEL_SWAP_WITH_SHUFFLE
  if (HasShuffle()) {
    x = SwapThreeBytePixelsWithShuffle(from, to, width);
    from += x * 3;
    to += x * 3;
  }
#endif
  // Finishes what the shuffle left, at most five pixels, or does the whole row without it.
  for (; x < width; ++x, from += 3, to += 3) {
    // Saved first because from and to may be the same row.
    const std::uint8_t first = from[0];
    to[0] = from[2];
    to[1] = from[1];
    to[2] = first;
  }
}

// The caller keeps x inside the row; palette matters only for Palette8.
Bgra PixelAt(const std::uint8_t* row, ImageFormat format, const qel_palette* palette, std::size_t x) {
  Bgra pixel;
  Read(row, format, palette, x, 1, &pixel);
  return pixel;
}

}  // namespace qel::pixels

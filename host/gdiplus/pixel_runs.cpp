// Blending runs of pixels: a vectorised loop for 24-bit images at one alpha, a table loop for
// alpha images over 24-bit pixels, and the general per-pixel road through the colour adjustment.
#include <cstring>

#include "host/gdiplus/blend.h"
#include "host/gdiplus/image_pixels.h"
#include "host/gdiplus/pixel_blending.h"

// GCC's -O2 cost model leaves the byte loop below scalar; this asks for its vectoriser there.
#if defined(__GNUC__) && !defined(__clang__)
#define QEL_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define QEL_VECTORISE
#endif

namespace qel::gdiplus {
namespace {

// destination = round((source * alpha + destination * (255 - alpha)) / 255) for n bytes, in 16-bit
// arithmetic so that the loop vectorises.
QEL_VECTORISE void BlendBytes(
    const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::size_t n, std::uint8_t alpha) {
  const std::uint16_t sourceWeight = alpha;
  const std::uint16_t destinationWeight = static_cast<std::uint16_t>(255 - alpha);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t biased =
        static_cast<std::uint16_t>(source[i] * sourceWeight + destination[i] * destinationWeight + 128);
    destination[i] = static_cast<std::uint8_t>((biased + (biased >> 8)) >> 8);
  }
}

// Straight-alpha blue-green-red-alpha pixels, their alpha mapped through table, over 24-bit pixels.
void BlendArgbOverBgr(const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::size_t count,
                      const std::uint8_t* __restrict table) {
  for (std::size_t i = 0; i < count; ++i, source += 4, destination += 3) {
    const std::uint32_t alpha = table[source[3]];
    const std::uint32_t rest = 255 - alpha;
    destination[0] = static_cast<std::uint8_t>(DivideBy255(source[0] * alpha + destination[0] * rest));
    destination[1] = static_cast<std::uint8_t>(DivideBy255(source[1] * alpha + destination[1] * rest));
    destination[2] = static_cast<std::uint8_t>(DivideBy255(source[2] * alpha + destination[2] * rest));
  }
}

}  // namespace

// count source pixels onto count destination pixels, one to one.
void CompositeRun(const std::uint8_t* source, PixelFormat sourceFormat, std::uint8_t* destination,
                  PixelFormat destinationFormat, std::size_t count, const ColourAdjuster& adjuster) {
  const int sourceBytes = BytesPerPixel(sourceFormat);
  const int destinationBytes = BytesPerPixel(destinationFormat);
  const bool sourceOpaque = sourceFormat != PixelFormat32bppARGB;
  const bool tableOnly = adjuster.kind() == ColourAdjuster::Kind::Identity ||
                         adjuster.kind() == ColourAdjuster::Kind::AlphaOnly;
  if (tableOnly && sourceOpaque) {
    const std::uint8_t alpha = adjuster.alphaTable()[255];
    if (alpha == 0) return;
    if (sourceFormat == PixelFormat24bppRGB && destinationFormat == PixelFormat24bppRGB) {
      if (alpha == 255) {
        std::memcpy(destination, source, count * 3);
      } else {
        BlendBytes(source, destination, count * 3, alpha);
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
      BlendPixel(source, alpha, destination, destinationFormat);
    }
    return;
  }
  if (tableOnly && destinationFormat == PixelFormat24bppRGB) {
    BlendArgbOverBgr(source, destination, count, adjuster.alphaTable().data());
    return;
  }
  if (tableOnly) {
    const auto& table = adjuster.alphaTable();
    for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
      BlendPixel(source, table[source[3]], destination, destinationFormat);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, source += sourceBytes, destination += destinationBytes) {
    std::uint8_t pixel[4] = {source[0], source[1], source[2], sourceOpaque ? std::uint8_t{255} : source[3]};
    adjuster.Apply(pixel);
    BlendPixel(pixel, pixel[3], destination, destinationFormat);
  }
}

}  // namespace qel::gdiplus

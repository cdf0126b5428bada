// 8-bit source-over blending with straight (not premultiplied) alpha, shared by image and text
// drawing. Every result is the exact real-valued blend rounded to the nearest integer (the
// quotients by 255 below never fall on a half, so there are no ties to break).
#pragma once

#include <cstdint>

namespace qel::gdiplus {

// round(value / 255) for value in [0, 255 * 255 + 127]; exact, and cheap enough for inner loops
// (every intermediate fits in 16 bits, so loops over uint16_t vectorise).
constexpr std::uint32_t DivideBy255(std::uint32_t value) {
  const std::uint32_t biased = value + 128;
  return (biased + (biased >> 8)) >> 8;
}

// round(a * b / 255): the product of two 8-bit fractions, as for coverage times brush alpha.
constexpr std::uint8_t MultiplyUnit(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(DivideBy255(std::uint32_t{a} * b));
}

// One channel of source over an opaque destination: round((source * alpha + destination *
// (255 - alpha)) / 255). Alpha 255 gives the source, alpha 0 the destination, unchanged.
constexpr std::uint8_t BlendChannel(std::uint8_t source, std::uint8_t destination, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(
      DivideBy255(std::uint32_t{source} * alpha + std::uint32_t{destination} * (255u - alpha)));
}

// A blue-green-red source pixel of the given alpha over an opaque blue-green-red destination pixel.
inline void BlendOverOpaque(const std::uint8_t* sourceBgr, std::uint8_t alpha, std::uint8_t* destinationBgr) {
  destinationBgr[0] = BlendChannel(sourceBgr[0], destinationBgr[0], alpha);
  destinationBgr[1] = BlendChannel(sourceBgr[1], destinationBgr[1], alpha);
  destinationBgr[2] = BlendChannel(sourceBgr[2], destinationBgr[2], alpha);
}

// A blue-green-red source pixel of the given alpha over a straight-alpha blue-green-red-alpha
// destination pixel. With A = alpha * 255 + destinationAlpha * (255 - alpha) (the result's alpha
// times 255), the result's alpha is round(A / 255) and each colour channel is
// round((source * alpha * 255 + destination * destinationAlpha * (255 - alpha)) / A); a fully
// transparent result is all zero. Over an opaque destination this equals BlendOverOpaque.
inline void BlendOverStraight(const std::uint8_t* sourceBgr, std::uint8_t alpha, std::uint8_t* destinationBgra) {
  if (alpha == 0) return;
  const std::uint32_t destinationAlpha = destinationBgra[3];
  if (alpha == 255 || destinationAlpha == 0) {
    destinationBgra[0] = sourceBgr[0];
    destinationBgra[1] = sourceBgr[1];
    destinationBgra[2] = sourceBgr[2];
    destinationBgra[3] = alpha;
    return;
  }
  const std::uint32_t sourceWeight = std::uint32_t{alpha} * 255u;
  const std::uint32_t destinationWeight = destinationAlpha * (255u - alpha);
  const std::uint32_t total = sourceWeight + destinationWeight;
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint64_t numerator =
        std::uint64_t{sourceBgr[channel]} * sourceWeight + std::uint64_t{destinationBgra[channel]} * destinationWeight;
    destinationBgra[channel] = static_cast<std::uint8_t>((2 * numerator + total) / (2 * std::uint64_t{total}));
  }
  destinationBgra[3] = static_cast<std::uint8_t>(DivideBy255(total));
}

}  // namespace qel::gdiplus

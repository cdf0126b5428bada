// The five PNG filters and the minimum-sum-of-magnitudes choice between them. Each filter is one
// loop over the row with no branch and no carried dependency, so that the compiler turns it into
// vector code (this file is built with vectorisation on); the choice is the same as a byte-by-byte
// loop's.
#include "host/codecs/png/png_row_filter.h"

#include <cstring>

namespace qel::codecs::detail {
namespace {

// A filtered byte read as signed, in magnitude: 0..128.
inline std::uint32_t Magnitude(std::uint8_t value) {
  const std::int32_t signedValue = static_cast<std::int8_t>(value);
  return static_cast<std::uint32_t>(signedValue < 0 ? -signedValue : signedValue);
}

// The Paeth predictor in branch-free form: of left, up and up-left, the one nearest to
// left + up - up-left, ties going to left, then up.
inline std::uint8_t Paeth(std::int16_t left, std::int16_t up, std::int16_t upLeft) {
  std::int16_t toLeft = static_cast<std::int16_t>(up - upLeft);
  std::int16_t toUp = static_cast<std::int16_t>(left - upLeft);
  std::int16_t toUpLeft = static_cast<std::int16_t>(toLeft + toUp);
  toLeft = toLeft < 0 ? static_cast<std::int16_t>(-toLeft) : toLeft;
  toUp = toUp < 0 ? static_cast<std::int16_t>(-toUp) : toUp;
  toUpLeft = toUpLeft < 0 ? static_cast<std::int16_t>(-toUpLeft) : toUpLeft;
  const std::int16_t upOrUpLeft = toUp <= toUpLeft ? up : upLeft;
  return static_cast<std::uint8_t>(toLeft <= toUp && toLeft <= toUpLeft ? left : upOrUpLeft);
}

// Summed in 32 bits over stretches short enough not to overflow, which vectorises better.
std::uint64_t SumOfMagnitudes(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kStretch = std::size_t{1} << 24;
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < count; start += kStretch) {
    const std::size_t end = count - start < kStretch ? count : start + kStretch;
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += Magnitude(bytes[i]);
    total += sum;
  }
  return total;
}

}  // namespace

PngRowFilter::PngRowFilter(std::size_t rowBytes, std::size_t bytesPerPixel)
    : rowBytes_(rowBytes), bytesPerPixel_(bytesPerPixel), candidates_(rowBytes * 4), zeros_(rowBytes, 0) {}

void PngRowFilter::Filter(const std::uint8_t* row, const std::uint8_t* prior, std::uint8_t* out) {
  if (prior == nullptr) prior = zeros_.data();
  const std::size_t n = rowBytes_;
  const std::size_t bpp = bytesPerPixel_ < n ? bytesPerPixel_ : n;
  std::uint8_t* __restrict sub = candidates_.data();
  std::uint8_t* __restrict up = sub + n;
  std::uint8_t* __restrict average = up + n;
  std::uint8_t* __restrict paeth = average + n;
  const std::uint8_t* __restrict current = row;
  const std::uint8_t* __restrict above = prior;

  // The first pixel has no left neighbour: left and up-left count as zero.
  for (std::size_t i = 0; i < bpp; ++i) {
    sub[i] = current[i];
    average[i] = static_cast<std::uint8_t>(current[i] - (above[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(current[i] - above[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) sub[i] = static_cast<std::uint8_t>(current[i] - current[i - bpp]);
  for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(current[i] - above[i]);
  for (std::size_t i = bpp; i < n; ++i)
    average[i] = static_cast<std::uint8_t>(
        current[i] - ((static_cast<std::uint16_t>(current[i - bpp]) + static_cast<std::uint16_t>(above[i])) >> 1));
  for (std::size_t i = bpp; i < n; ++i)
    paeth[i] = static_cast<std::uint8_t>(current[i] - Paeth(current[i - bpp], above[i], above[i - bpp]));

  const std::uint64_t sums[5] = {SumOfMagnitudes(current, n), SumOfMagnitudes(sub, n), SumOfMagnitudes(up, n),
                                 SumOfMagnitudes(average, n), SumOfMagnitudes(paeth, n)};
  int best = 0;
  for (int type = 1; type < 5; ++type)
    if (sums[type] < sums[best]) best = type;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : candidates_.data() + static_cast<std::size_t>(best - 1) * n, n);
}

}  // namespace qel::codecs::detail

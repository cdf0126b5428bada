// The five PNG filters and the minimum-sum-of-magnitudes choice between them.
#include "host/codecs/png_row_filter.h"

#include <cstdlib>
#include <cstring>

namespace qel::codecs::detail {
namespace {

// Produces one filtered PNG row: a filter-type byte followed by the row's bytes, taken from
// whichever filter gives the smallest sum of magnitudes. Filter computes the four real filters'
// results into one buffer that the constructor allocated, sums each and copies the winner out.
// That buffer is reused from row to row, so one object cannot filter two rows at once.
inline unsigned Magnitude(std::uint8_t value) { return value < 128 ? value : 256u - value; }

inline std::uint8_t Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
  // Ties go to left, then up, then up-left. A PNG decoder breaks them in the same order, so
  // another order here would rebuild wrong pixels.
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

}  // namespace

PngRowFilter::PngRowFilter(std::size_t rowBytes, std::size_t bytesPerPixel)
    : rowBytes_(rowBytes), bytesPerPixel_(bytesPerPixel), candidates_(rowBytes * 4), zeros_(rowBytes, 0) {}

void PngRowFilter::Filter(const std::uint8_t* row, const std::uint8_t* prior, std::uint8_t* out) {
  if (prior == nullptr) prior = zeros_.data();
  const std::size_t n = rowBytes_, bpp = bytesPerPixel_;
  std::uint8_t* sub = candidates_.data();
  std::uint8_t* up = sub + n;
  std::uint8_t* average = up + n;
  std::uint8_t* paeth = average + n;
  unsigned long sums[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < bpp; ++i) {
    sub[i] = row[i];
    up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    average[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(row[i] - prior[i]);  // left and up-left are zero
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const int left = row[i - bpp], above = prior[i], aboveLeft = prior[i - bpp];
    sub[i] = static_cast<std::uint8_t>(row[i] - left);
    up[i] = static_cast<std::uint8_t>(row[i] - above);
    average[i] = static_cast<std::uint8_t>(row[i] - ((left + above) >> 1));
    paeth[i] = static_cast<std::uint8_t>(row[i] - Paeth(left, above, aboveLeft));
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are weighed as signed differences: 255 stands for -1 and adds 1, not 255.
    sums[0] += Magnitude(row[i]);
    sums[1] += Magnitude(sub[i]);
    sums[2] += Magnitude(up[i]);
    sums[3] += Magnitude(average[i]);
    sums[4] += Magnitude(paeth[i]);
  }
  int best = 0;
  for (int type = 1; type < 5; ++type)
    if (sums[type] < sums[best]) best = type;
  out[0] = static_cast<std::uint8_t>(best);
  // The candidates start at type 1, so type 3 (average) is copied from offset 2 * n. out needs
  // room for n + 1 bytes.
  std::memcpy(out + 1, best == 0 ? row : candidates_.data() + (best - 1) * n, n);
}

}  // namespace qel::codecs::detail

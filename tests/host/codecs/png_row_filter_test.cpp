// The row filter keeps, of PNG's five filters, the one whose bytes read as signed have the least
// sum of magnitudes (ties to the lower type), and its bytes are that filter's: checked against a
// byte-by-byte reading of the filters on rows whose widths fall on and off vector boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "host/codecs/png/png_row_filter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Filter `type` of byte i, with left, up and up-left zero outside the row.
std::uint8_t Filtered(int type, const Bytes& row, const Bytes& prior, std::size_t i, std::size_t bpp) {
  const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
  int predicted = 0;
  if (type == 1) predicted = a;
  if (type == 2) predicted = b;
  if (type == 3) predicted = (a + b) / 2;
  if (type == 4) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
  return static_cast<std::uint8_t>(row[i] - predicted);
}

TEST(PngRowFilter, KeepsTheFilterWithTheLeastSumOfMagnitudes) {
  std::mt19937 random(5);
  for (std::size_t bpp : {3u, 4u}) {
    for (std::size_t width : {1u, 2u, 5u, 16u, 33u, 1000u}) {
      const std::size_t n = width * bpp;
      qel::codecs::detail::PngRowFilter filter(n, bpp);
      std::vector<int> typesSeen(5, 0);
      for (int trial = 0; trial < 60; ++trial) {
        // Noise, smooth ramps and hard edges, so that every filter wins sometimes.
        Bytes row(n), prior(n);
        for (std::size_t i = 0; i < n; ++i) {
          const int kind = trial % 4;
          prior[i] = static_cast<std::uint8_t>(kind == 0   ? random()
                                               : kind == 1 ? i * 3
                                               : kind == 2 ? 200
                                                           : random() % 2 * 255);
          row[i] = static_cast<std::uint8_t>(kind == 0 ? random() : kind == 1 ? i * 3 + trial : prior[i] + random() % 3);
        }
        const bool first = trial % 7 == 0;  // the first row: no prior row, read as zeros
        if (first) prior.assign(n, 0);
        Bytes out(n + 1);
        filter.Filter(row.data(), first ? nullptr : prior.data(), out.data());

        unsigned long sums[5] = {};
        for (int type = 0; type < 5; ++type)
          for (std::size_t i = 0; i < n; ++i)
            sums[type] += static_cast<unsigned long>(std::abs(static_cast<std::int8_t>(Filtered(type, row, prior, i, bpp))));
        int best = 0;
        for (int type = 1; type < 5; ++type)
          if (sums[type] < sums[best]) best = type;
        ASSERT_EQ(out[0], best) << "bpp " << bpp << " width " << width << " trial " << trial;
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(out[1 + i], Filtered(best, row, prior, i, bpp)) << "byte " << i << " width " << width;
        ++typesSeen[best];
      }
      if (width < 16) continue;
      for (int type = 1; type < 5; ++type) EXPECT_GT(typesSeen[type], 0) << "type " << type << " width " << width;
    }
  }
}

}  // namespace

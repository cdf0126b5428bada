// PNG row filtering with the adaptive choice libpng makes: each row is filtered all five ways and
// the one whose bytes, read as signed, have the smallest sum of magnitudes is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::codecs::detail {

class PngRowFilter {
 public:
  // rowBytes: bytes of one unfiltered row; bytesPerPixel: 3 or 4.
  PngRowFilter(std::size_t rowBytes, std::size_t bytesPerPixel);
  // Writes the filter type byte and the filtered row (rowBytes + 1 bytes) to out. prior is the
  // previous unfiltered row, or null for the first row.
  void Filter(const std::uint8_t* row, const std::uint8_t* prior, std::uint8_t* out);

 private:
  std::size_t rowBytes_;
  std::size_t bytesPerPixel_;
  std::vector<std::uint8_t> candidates_;  // four rows: sub, up, average, paeth
  std::vector<std::uint8_t> zeros_;
};

}  // namespace qel::codecs::detail

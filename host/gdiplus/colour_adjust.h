// Applies a colour matrix to 8-bit straight-alpha pixels. The colour (r, g, b, a, 1), each channel
// as a fraction of 255, times the matrix gives the new colour; every result is clamped to [0, 1]
// and rounded to the nearest 8-bit value (so alpha 255 scaled by 0.5 gives 128). Matrices that
// only scale alpha (the watermark's case), or that touch each channel alone, go through tables.
#pragma once

#include <array>
#include <cstdint>

#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {

class ColourAdjuster {
 public:
  enum class Kind { Identity, AlphaOnly, PerChannel, General };

  // adjustment null: pixels pass unchanged.
  explicit ColourAdjuster(const ColourAdjustment* adjustment);

  Kind kind() const { return kind_; }
  // For Identity and AlphaOnly: the new alpha of each alpha value.
  const std::array<std::uint8_t, 256>& alphaTable() const { return tables_[3]; }
  // Adjusts one blue-green-red-alpha pixel in place.
  void Apply(std::uint8_t* bgra) const {
    if (kind_ == Kind::Identity) return;
    if (kind_ == Kind::AlphaOnly) {
      bgra[3] = tables_[3][bgra[3]];
      return;
    }
    ApplyOther(bgra);
  }

 private:
  void ApplyOther(std::uint8_t* bgra) const;
  void ApplyMatrix(const ColorMatrix& matrix, std::uint8_t* bgra) const;

  Kind kind_ = Kind::Identity;
  ColourAdjustment adjustment_{};
  // Tables in the matrix's channel order: red, green, blue, alpha.
  std::array<std::array<std::uint8_t, 256>, 4> tables_{};
};

}  // namespace qel::gdiplus

// Colour-matrix application: tables for matrices without cross terms, the full product otherwise.
#include "host/gdiplus/colour_adjust.h"

#include <algorithm>
#include <cmath>

namespace qel::gdiplus {
namespace {

// A value in units of 1/255, clamped to [0, 255] and rounded to nearest (halves away from zero).
std::uint8_t ToByte(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 255) return 255;
  return static_cast<std::uint8_t>(std::lround(value));
}

// Leaves out only the alpha scale at [3][3]. Row 4 holds the offsets and never meets the diagonal
// here, so each offset, alpha's included, must be zero. Column 4 is not looked at because
// ApplyMatrix does not use it.
bool IsIdentityExceptAlphaScale(const ColorMatrix& m) {
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 4; ++column) {
      if (row == 3 && column == 3) continue;
      if (m.m[row][column] != (row == column ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

// Row 4 is left out on purpose: a constant offset still depends on one channel alone and fits in
// its table.
bool HasNoCrossTerms(const ColorMatrix& m) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      if (row != column && m.m[row][column] != 0) return false;
    }
  }
  return true;
}

// Pixel bytes are blue, green, red, alpha; the matrix's channels are red, green, blue, alpha.
constexpr int kByteOfChannel[4] = {2, 1, 0, 3};

}  // namespace

ColourAdjuster::ColourAdjuster(const ColourAdjustment* adjustment) {
  // The tables start as identity, so without an adjustment alphaTable() maps each alpha to itself.
  for (int channel = 0; channel < 4; ++channel) {
    for (int value = 0; value < 256; ++value) tables_[channel][value] = static_cast<std::uint8_t>(value);
  }
  if (adjustment == nullptr) return;
  adjustment_ = *adjustment;
  const ColorMatrix& m = adjustment_.colour;
  // Other flags treat grey pixels differently, and a table that sees one channel at a time cannot
  // tell whether a pixel is grey.
  if (adjustment_.flags != ColorMatrixFlagsDefault || !HasNoCrossTerms(m)) {
    kind_ = Kind::General;
    return;
  }
  for (int channel = 0; channel < 4; ++channel) {
    const double scale = m.m[channel][channel];
    const double offset = static_cast<double>(m.m[4][channel]) * 255.0;
    // A scale of -1 with an offset of 1 inverts the channel: 55 becomes -55 + 255 = 200.
    for (int value = 0; value < 256; ++value) tables_[channel][value] = ToByte(value * scale + offset);
  }
  if (IsIdentityExceptAlphaScale(m)) {
    kind_ = m.m[3][3] == 1.0f ? Kind::Identity : Kind::AlphaOnly;
  } else {
    kind_ = Kind::PerChannel;
  }
}

// Apply deals with Identity and AlphaOnly itself, so what gets past the first branch is General.
void ColourAdjuster::ApplyOther(std::uint8_t* bgra) const {
  if (kind_ == Kind::PerChannel) {
    for (int channel = 0; channel < 4; ++channel) {
      std::uint8_t& byte = bgra[kByteOfChannel[channel]];
      byte = tables_[channel][byte];
    }
    return;
  }
  // Judged on the bytes before adjustment, with alpha ignored; black and white count as grey.
  const bool grey = bgra[0] == bgra[1] && bgra[1] == bgra[2];
  if (grey && adjustment_.flags == ColorMatrixFlagsSkipGrays) return;
  ApplyMatrix(grey && adjustment_.flags == ColorMatrixFlagsAltGray ? adjustment_.grey : adjustment_.colour, bgra);
}

void ColourAdjuster::ApplyMatrix(const ColorMatrix& m, std::uint8_t* bgra) const {
  double in[4];
  // All four channels are read before any is written, because the result goes over the same bytes
  // and later channels still need the old values.
  for (int channel = 0; channel < 4; ++channel) in[channel] = bgra[kByteOfChannel[channel]];
  for (int channel = 0; channel < 4; ++channel) {
    double value = static_cast<double>(m.m[4][channel]) * 255.0;
    for (int k = 0; k < 4; ++k) value += in[k] * static_cast<double>(m.m[k][channel]);
    bgra[kByteOfChannel[channel]] = ToByte(value);
  }
}

}  // namespace qel::gdiplus

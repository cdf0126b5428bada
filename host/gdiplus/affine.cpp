// Affine matrix arithmetic.
#include "host/gdiplus/affine.h"

#include <cmath>

namespace qel::gdiplus {

// Converts, composes and inverts affine matrices and builds translations and rotations. The
// matrices act on row vectors, so in a product the left one is applied first. Work is done in
// double, and ToFloat narrows a result to the single-precision form.
AffineMatrixD ToDouble(const AffineMatrix& m) { return {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}; }

AffineMatrix ToFloat(const AffineMatrixD& m) {
  return {static_cast<float>(m.m11), static_cast<float>(m.m12), static_cast<float>(m.m21),
          static_cast<float>(m.m22), static_cast<float>(m.dx),  static_cast<float>(m.dy)};
}

AffineMatrixD Multiply(const AffineMatrixD& a, const AffineMatrixD& b) {
  AffineMatrixD r;
  r.m11 = a.m11 * b.m11 + a.m12 * b.m21;
  r.m12 = a.m11 * b.m12 + a.m12 * b.m22;
  r.m21 = a.m21 * b.m11 + a.m22 * b.m21;
  r.m22 = a.m21 * b.m12 + a.m22 * b.m22;
  // The first translation passes through the second matrix: a shift of 1 followed by a scale of 2
  // gives dx = 2.
  r.dx = a.dx * b.m11 + a.dy * b.m21 + b.dx;
  r.dy = a.dx * b.m12 + a.dy * b.m22 + b.dy;
  return r;
}

AffineMatrixD Translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }

AffineMatrixD Rotation(double degrees) {
  double sine = 0, cosine = 1;
  // The remainder keeps its sign and stays within 360 either way, so quarter is small enough for
  // the int cast below.
  const double turns = std::fmod(degrees, 360.0);
  const double quarter = turns / 90.0;
  if (quarter == std::floor(quarter)) {
    // Whole quarter turns: exact zeros and ones rather than sin(pi) = 1.2e-16.
    static constexpr double kSine[4] = {0, 1, 0, -1};
    static constexpr double kCosine[4] = {1, 0, -1, 0};
    // Adding 4 brings negative quarters into the tables: -90 degrees gives quarter -1, index 3,
    // sine -1 and cosine 0.
    const int index = ((static_cast<int>(quarter) % 4) + 4) % 4;
    sine = kSine[index];
    cosine = kCosine[index];
  } else {
    const double radians = turns * (3.14159265358979323846 / 180.0);
    sine = std::sin(radians);
    cosine = std::cos(radians);
  }
  // x' = x cos - y sin, y' = x sin + y cos: with y growing downward, positive angles turn clockwise.
  return {cosine, sine, -sine, cosine, 0, 0};
}

bool Invert(const AffineMatrixD& m, AffineMatrixD& inverse) {
  const double determinant = m.m11 * m.m22 - m.m12 * m.m21;
  if (determinant == 0 || !std::isfinite(determinant)) return false;
  inverse.m11 = m.m22 / determinant;
  inverse.m12 = -m.m12 / determinant;
  inverse.m21 = -m.m21 / determinant;
  inverse.m22 = m.m11 / determinant;
  // Uses the inverse's linear entries, so those must be set first.
  inverse.dx = -(m.dx * inverse.m11 + m.dy * inverse.m21);
  inverse.dy = -(m.dx * inverse.m12 + m.dy * inverse.m22);
  return std::isfinite(inverse.dx) && std::isfinite(inverse.dy);
}

}  // namespace qel::gdiplus

// Affine matrices in GDI+'s row-vector form: composing, inverting, applying, and the translation and
// rotation that the world-transform calls prepend or append.
#pragma once

#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {

AffineMatrixD ToDouble(const AffineMatrix& matrix);
AffineMatrix ToFloat(const AffineMatrixD& matrix);

// first applied to a point, then second.
AffineMatrixD Multiply(const AffineMatrixD& first, const AffineMatrixD& second);
AffineMatrixD Translation(double dx, double dy);
// Clockwise on a y-down page for positive degrees; exact at multiples of 90 degrees.
AffineMatrixD Rotation(double degrees);
// False when the matrix is singular (or not finite).
bool Invert(const AffineMatrixD& matrix, AffineMatrixD& inverse);

inline void Apply(const AffineMatrixD& m, double x, double y, double& outX, double& outY) {
  outX = x * m.m11 + y * m.m21 + m.dx;
  outY = x * m.m12 + y * m.m22 + m.dy;
}

}  // namespace qel::gdiplus

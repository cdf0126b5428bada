// The coverage curve of outline text: maps the area of a pixel that the outline covers to the alpha
// drawn, steepening the edges of turned text so that they are as crisp as those of upright text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/gdiplus/affine.h"

namespace qel::gdiplus {

// Coverage to the alpha drawn. FreeType gives each pixel the area of it that the outline covers: an
// edge along the grid ramps from none to full over one pixel, an edge turned by t from it over
// |cos t| + |sin t| pixels (1.41 at 45 degrees), so that turned text looks softer than upright text.
// For text turned as a whole, the ramp is steepened about half coverage by a quarter of that factor's
// excess over one (1.10 at 45 degrees): the softness goes without the stair-steps that the full
// factor leaves, and the half-covered contour, the ink's extent, stays where it is.
struct CoverageCurve {
  static constexpr double kEdgeCorrection = 0.25;
  // Indexed by coverage (0 to 255); the identity for text along the grid.
  std::uint8_t alpha[256];

  explicit CoverageCurve(const AffineMatrixD& world) {
    const double length = std::hypot(world.m11, world.m12);
    double steepness = length > 0 ? (std::fabs(world.m11) + std::fabs(world.m12)) / length : 1;
    if (!std::isfinite(steepness) || steepness < 1) steepness = 1;
    steepness = 1 + (steepness - 1) * kEdgeCorrection;
    for (int coverage = 0; coverage < 256; ++coverage) {
      const double steepened = (coverage - 127.5) * steepness + 127.5;
      alpha[coverage] = static_cast<std::uint8_t>(std::clamp(std::lround(steepened), 0L, 255L));
    }
  }
};

}  // namespace qel::gdiplus

// The coverage curve of outline text: the identity along the grid, and for turned text a steeper
// edge that keeps half coverage where it is, so that the ink's extent does not move.
#include <gtest/gtest.h>

#include <cmath>

#include "host/gdiplus/text/coverage_curve.h"

using qel::gdiplus::AffineMatrixD;
using qel::gdiplus::CoverageCurve;

namespace {

AffineMatrixD Turned(double degrees, double scale = 1) {
  const double radians = degrees * std::acos(-1.0) / 180;
  return {scale * std::cos(radians), scale * std::sin(radians), -scale * std::sin(radians),
          scale * std::cos(radians), 1234.5, -987.25};
}

int GradedValues(const CoverageCurve& curve) {
  int graded = 0;
  for (int c = 0; c < 256; ++c) graded += curve.alpha[c] != 0 && curve.alpha[c] != 255;
  return graded;
}

}  // namespace

TEST(CoverageCurve, TextAlongTheGridKeepsItsCoverage) {
  // Upright, quarter turns, mirrored and scaled: every edge runs along the grid.
  const AffineMatrixD matrices[] = {Turned(0), Turned(90), Turned(180, 3), Turned(-90, 0.5),
                                    AffineMatrixD{-1, 0, 0, 1, 0, 0}, AffineMatrixD{0, 0, 0, 0, 0, 0}};
  for (const AffineMatrixD& world : matrices) {
    const CoverageCurve curve(world);
    for (int c = 0; c < 256; ++c) ASSERT_EQ(curve.alpha[c], c) << world.m11 << " " << world.m12;
  }
}

TEST(CoverageCurve, TurnedTextGetsASteeperEdgeAboutHalfCoverage) {
  int previousGraded = 256;
  for (double degrees : {10.0, 30.0, 45.0}) {
    for (double scale : {1.0, 7.5}) {
      const CoverageCurve curve(Turned(degrees, scale));
      const CoverageCurve mirrored(Turned(-degrees - 90, scale));
      EXPECT_EQ(curve.alpha[0], 0);
      EXPECT_EQ(curve.alpha[255], 255);
      for (int c = 0; c < 256; ++c) {
        // Symmetric about half, so the half-covered contour stays put; never decreasing.
        ASSERT_EQ(curve.alpha[c] + curve.alpha[255 - c], 255) << degrees << " " << c;
        if (c > 0) {
          ASSERT_GE(curve.alpha[c], curve.alpha[c - 1]) << degrees << " " << c;
        }
        ASSERT_EQ(curve.alpha[c], mirrored.alpha[c]) << degrees << " " << c;
      }
    }
    // The more the edges are turned from the grid, the fewer coverages stay graded.
    const int graded = GradedValues(CoverageCurve(Turned(degrees)));
    EXPECT_LT(graded, previousGraded) << degrees;
    previousGraded = graded;
  }
  // At 45 degrees the edge is about a tenth steeper: faint coverage (under 4 %) is dropped, and
  // the rest is still graded.
  const CoverageCurve diagonal(Turned(45));
  EXPECT_EQ(diagonal.alpha[10], 0);
  EXPECT_GT(diagonal.alpha[20], 0);
  EXPECT_LT(diagonal.alpha[64], 64);
  EXPECT_GT(GradedValues(diagonal), 220);
}

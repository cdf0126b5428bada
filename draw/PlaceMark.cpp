// Gravity, margin and offset; the turned lattice of tiled copies.
#include "draw/PlaceMark.h"

#include <cmath>

namespace place_mark {

namespace {

// 0 for the west (north) edge, 1 for the east (south) one, 0.5 for the middle.
double Across(Gravity gravity) {
  switch (gravity) {
    case Gravity::West: case Gravity::NorthWest: case Gravity::SouthWest: return 0;
    case Gravity::East: case Gravity::NorthEast: case Gravity::SouthEast: return 1;
    // North, South and the centred gravities end here, since none of them names a side edge.
    default: return 0.5;
  }
}
double Down(Gravity gravity) {
  switch (gravity) {
    case Gravity::North: case Gravity::NorthWest: case Gravity::NorthEast: return 0;
    case Gravity::South: case Gravity::SouthWest: case Gravity::SouthEast: return 1;
    default: return 0.5;
  }
}

double Along(double share, double page, double box, double margin) {
  // Comparing for equality is exact, as the shares are the literals 0, 0.5 and 1. On a page of
  // 800, a box of 200 with margin 10 lands at 300 in the middle, 10 at the near edge and 590 at
  // the far one.
  if (share == 0.5) return (page - box) * 0.5;
  return share == 0 ? margin : page - margin - box;
}

}  // namespace

Point PlacedCorner(const WatermarkPlacement& placement, double pageWidth, double pageHeight, double boxWidth,
                   double boxHeight) {
  // The offset is added after the gravity, so a positive one moves right and down even from the
  // east or south edge.
  return {Along(Across(placement.gravity), pageWidth, boxWidth, placement.margin) + placement.offsetX,
          Along(Down(placement.gravity), pageHeight, boxHeight, placement.margin) + placement.offsetY};
}

std::vector<Corner> TileCorners(const WatermarkPlacement& placement, double pageWidth, double pageHeight,
                                double cellWidth, double cellHeight, double angleDegrees, int tileWidth,
                                int tileHeight, Point tileAnchor) {
  std::vector<Corner> corners;
  // Written as negations so that NaN is refused too; cells of at least 1 also keep the divisions
  // below from inflating the row and column counts.
  if (!(cellWidth >= 1) || !(cellHeight >= 1) || tileWidth <= 0 || tileHeight <= 0) return corners;
  const double theta = angleDegrees * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // A step along a row and a step to the next row, on the page.
  const Point along{cellWidth * c, cellWidth * s};
  // The row step turned by a quarter, with y growing downwards: at 90 degrees a row runs down the
  // page and the next row lies to its left.
  const Point down{-cellHeight * s, cellHeight * c};
  const Point centre{pageWidth * 0.5 + placement.offsetX, pageHeight * 0.5 + placement.offsetY};
  // Every lattice point whose tile can meet the page lies within this distance of the centre.
  const double reach = std::hypot(pageWidth, pageHeight) * 0.5 + std::hypot(tileWidth, tileHeight) +
                       std::hypot(placement.offsetX, placement.offsetY);
  // The extra row leaves slack beyond the reach; a reach of 1000 with cells 300 high gives 5, so
  // rows -5 to 5.
  const long rows = static_cast<long>(std::ceil(reach / cellHeight)) + 1;
  const long columns = static_cast<long>(std::ceil(reach / cellWidth)) + 1;
  for (long row = -rows; row <= rows; ++row) {
    // Tests against 0 because the remainder of a negative odd row is -1, not 1.
    const double shift = placement.tileStagger && (row % 2 != 0) ? 0.5 : 0.0;
    for (long column = -columns; column <= columns; ++column) {
      const double i = static_cast<double>(column) + shift;
      const double j = static_cast<double>(row);
      const double x = centre.x + i * along.x + j * down.x - tileAnchor.x;
      const double y = centre.y + i * along.y + j * down.y - tileAnchor.y;
      // Halves round upwards on both sides of zero (-2.5 to -2, 2.5 to 3).
      const double left = std::floor(x + 0.5);
      const double top = std::floor(y + 0.5);
      if (left >= pageWidth || top >= pageHeight || left + tileWidth <= 0 || top + tileHeight <= 0) continue;
      // Corners kept by the test above lie between -tileWidth and pageWidth, and likewise down the
      // page.
      corners.push_back({static_cast<int>(left), static_cast<int>(top)});
    }
  }
  return corners;
}

}  // namespace place_mark

// The arithmetic of placed and tiled marks: where a box lands for a gravity, margin and offset,
// and the whole-pixel corners of the copies of a tiled mark.
#pragma once

#include <vector>

#include "include/WatermarkPlacement.h"

namespace place_mark {

struct Point {
  double x = 0;
  double y = 0;
};

// The top-left corner of a box of boxWidth x boxHeight put against the edges the gravity names, the
// margin away from them, then moved by the offset (Default and Center centre it; the margin then
// plays no part).
Point PlacedCorner(const WatermarkPlacement& placement, double pageWidth, double pageHeight, double boxWidth,
                   double boxHeight);

struct Corner {
  int x = 0;
  int y = 0;
};

// The lattice of a tiled mark: cells of cellWidth x cellHeight (the unturned mark plus the gaps),
// turned by angleDegrees (clockwise on the page) about the page's centre, every other row shifted by
// half a cell when staggered. Each copy is a tile of tileWidth x tileHeight whose anchor (tileAnchor,
// in the tile) sits on a lattice point; the result is the copies' top-left corners rounded to whole
// pixels, those whose tile meets the page only.
std::vector<Corner> TileCorners(const WatermarkPlacement& placement, double pageWidth, double pageHeight,
                                double cellWidth, double cellHeight, double angleDegrees, int tileWidth,
                                int tileHeight, Point tileAnchor);

}  // namespace place_mark

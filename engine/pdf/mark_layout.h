// Where the copies of one mark go on a page as the reader sees it: gravity, margin and offset
// place the mark's box turned by its angle, and tiling repeats it on a lattice turned with it,
// all in points (the page's width and height as shown, y up from the bottom left).
#pragma once

#include <vector>

#include "engine/options/placement_options.h"
#include "engine/pdf/page_geometry.h"

namespace qel::engine::pdf {

// A mark's box in its own space, in points, before it is turned.
struct MarkBox {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// The box of box's corners turned counter-clockwise by degrees.
MarkBox TurnedBox(const MarkBox& box, double degrees);

// For each copy, the matrix from the mark's own space to the view's (see VisiblePage). A shadow
// shadowX, shadowY points away in the view (y up) is placed with the mark, as one box with it.
std::vector<Matrix> PlaceMark(const PlacementOptions& placement, const MarkBox& box, double degrees, double width,
                              double height, double shadowX = 0, double shadowY = 0);

}  // namespace qel::engine::pdf

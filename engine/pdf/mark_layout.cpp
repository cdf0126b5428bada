// Placing a mark's box by gravity, or tiling it over the page.
#include "engine/pdf/mark_layout.h"

#include <algorithm>
#include <cmath>

namespace qel::engine::pdf {
namespace {

void Apply(const Matrix& m, double x, double y, double& outX, double& outY) {
  outX = m[0] * x + m[2] * y + m[4];
  outY = m[1] * x + m[3] * y + m[5];
}

// Copies beyond this many are not drawn: a tiny mark on a huge page would otherwise make a content
// stream nobody can open.
constexpr long kMostCopies = 20000;

}  // namespace

MarkBox TurnedBox(const MarkBox& box, double degrees) {
  const Matrix turn = Rotation(degrees);
  MarkBox turned{1e300, 1e300, -1e300, -1e300};
  const double xs[2] = {box.left, box.right}, ys[2] = {box.bottom, box.top};
  for (double x : xs)
    for (double y : ys) {
      double u, v;
      Apply(turn, x, y, u, v);
      turned.left = std::min(turned.left, u), turned.right = std::max(turned.right, u);
      turned.bottom = std::min(turned.bottom, v), turned.top = std::max(turned.top, v);
    }
  return turned;
}

std::vector<Matrix> PlaceMark(const PlacementOptions& placement, const MarkBox& box, double degrees, double width,
                              double height, double shadowX, double shadowY) {
  const Matrix turn = Rotation(degrees);
  MarkBox turned = TurnedBox(box, degrees);
  turned = {std::min(turned.left, turned.left + shadowX), std::min(turned.bottom, turned.bottom + shadowY),
            std::max(turned.right, turned.right + shadowX), std::max(turned.top, turned.top + shadowY)};
  const double offsetX = placement.offsetX, offsetY = -placement.offsetY;  // the offset's y runs down
  std::vector<Matrix> copies;
  if (!placement.tile) {
    const std::string& gravity = placement.gravity;
    const double margin = placement.margin ? placement.margin->In(std::min(width, height)) : 0;
    const bool west = gravity.find("west") != std::string::npos, east = gravity.find("east") != std::string::npos;
    const bool north = gravity.rfind("north", 0) == 0, south = gravity.rfind("south", 0) == 0;
    double x = width / 2 - (turned.left + turned.right) / 2;
    if (west) x = margin - turned.left;
    if (east) x = width - margin - turned.right;
    double y = height / 2 - (turned.bottom + turned.top) / 2;
    if (north) y = height - margin - turned.top;
    if (south) y = margin - turned.bottom;
    copies.push_back(Multiply(turn, Translation(x + offsetX, y + offsetY)));
    return copies;
  }
  // The lattice: steps of the unturned box plus the gaps, turned with the mark, its copy (0, 0)
  // centred on the page.
  const double stepX = std::max(box.right - box.left + placement.gapX.In(width), 1.0);
  const double stepY = std::max(box.top - box.bottom + placement.gapY.In(height), 1.0);
  const double reach = std::hypot(width, height) / 2 + std::hypot(stepX, stepY);
  const long across = static_cast<long>(std::ceil(reach / stepX)) + 1, down = static_cast<long>(std::ceil(reach / stepY)) + 1;
  const double centreX = (box.left + box.right) / 2, centreY = (box.bottom + box.top) / 2;
  for (long j = -down; j <= down; ++j) {
    for (long i = -across; i <= across; ++i) {
      if (static_cast<long>(copies.size()) >= kMostCopies) return copies;
      const double shift = placement.stagger && (j % 2 != 0) ? stepX / 2 : 0;
      double u, v;
      Apply(turn, i * stepX + shift, j * stepY, u, v);
      if (std::hypot(u, v) > reach) continue;
      // The copy's centre goes to the page's centre plus its place on the lattice.
      double cu, cv;
      Apply(turn, centreX, centreY, cu, cv);
      copies.push_back(Multiply(turn, Translation(width / 2 - cu + u + offsetX, height / 2 - cv + v + offsetY)));
    }
  }
  return copies;
}

}  // namespace qel::engine::pdf

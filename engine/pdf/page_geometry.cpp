// The visible box and its turn from a page's /CropBox, /MediaBox and /Rotate.
#include "engine/pdf/page_geometry.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qel::engine::pdf {
namespace {

// Turns a page's boxes and rotation into an upright view with its origin at the bottom left, and
// supplies the matrix helpers that callers chain with it. VisiblePageOf reads both boxes through
// RectangleOf, which yields a rectangle of positive size or nothing, and nothing is what sets off
// the fallbacks. Points are row vectors, so a product reads left to right in the order its steps
// are applied.
struct Rectangle {
  double left, bottom, right, top;
};

std::optional<Rectangle> RectangleOf(QPDFObjectHandle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  double values[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = box.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    values[i] = item.getNumericValue();
    if (!std::isfinite(values[i])) return std::nullopt;
  }
  // The corners may come in any order: [612 792 0 0] gives left 0, bottom 0, right 612, top 792.
  Rectangle rectangle{std::min(values[0], values[2]), std::min(values[1], values[3]), std::max(values[0], values[2]),
                      std::max(values[1], values[3])};
  if (rectangle.right - rectangle.left <= 0 || rectangle.top - rectangle.bottom <= 0) return std::nullopt;
  return rectangle;
}

}  // namespace

Matrix Multiply(const Matrix& m, const Matrix& n) {
  // Order matters: Translation(10, 0) then Rotation(90) moves the origin to (0, 10), while the
  // other way round it lands on (10, 0).
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

Matrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

Matrix Rotation(double degrees) {
  const double radians = degrees * M_PI / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Matrix Scaling(double x, double y) { return {x, 0, 0, y, 0, 0}; }

VisiblePage VisiblePageOf(QPDFPageObjectHelper& page) {
  std::optional<Rectangle> media = RectangleOf(page.getAttribute("/MediaBox", false));
  if (!media) media = Rectangle{0, 0, 612, 792};
  std::optional<Rectangle> visible = RectangleOf(page.getAttribute("/CropBox", false));
  if (visible) {
    // A reader shows the CropBox cut to the MediaBox.
    Rectangle cut{std::max(visible->left, media->left), std::max(visible->bottom, media->bottom),
                  std::min(visible->right, media->right), std::min(visible->top, media->top)};
    // A CropBox that misses the MediaBox leaves an empty cut, which is dropped so that the whole
    // MediaBox shows.
    visible = cut.right > cut.left && cut.top > cut.bottom ? std::optional<Rectangle>(cut) : std::nullopt;
  }
  if (!visible) visible = media;

  VisiblePage result;
  result.left = visible->left;
  result.bottom = visible->bottom;
  result.right = visible->right;
  result.top = visible->top;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  if (rotate.isInteger()) {
    const long long turn = rotate.getIntValue() % 360;
    // The remainder keeps the sign of a negative turn, so 360 is added first: -90 becomes 270. The
    // division then rounds down to a quarter turn, 100 to 90.
    result.rotate = static_cast<int>(((turn + 360) % 360) / 90 * 90);
  }
  const double w = visible->right - visible->left, h = visible->top - visible->bottom;
  // The view's right (u) and up (v) directions in the page's space, for a page turned clockwise.
  switch (result.rotate) {
    case 90:
      result.width = h, result.height = w;
      // For a 612 by 792 page at the origin the view is 792 by 612: its (0, 0) maps to (612, 0),
      // the page's bottom right, and its (792, 0) to (612, 792).
      result.toPage = {0, 1, -1, 0, visible->right, visible->bottom};
      break;
    case 180:
      result.width = w, result.height = h;
      result.toPage = {-1, 0, 0, -1, visible->right, visible->top};
      break;
    case 270:
      result.width = h, result.height = w;
      result.toPage = {0, -1, 1, 0, visible->left, visible->top};
      break;
    default:
      result.width = w, result.height = h;
      result.toPage = {1, 0, 0, 1, visible->left, visible->bottom};
  }
  return result;
}

}  // namespace qel::engine::pdf

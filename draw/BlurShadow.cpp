// The box sizes of a Gaussian's three-box approximation, and the blur itself on the locked alpha
// bytes: a running sum along each row, then along each column, three times over.
#include "draw/BlurShadow.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "draw/GdiplusOwners.h"

namespace blur_shadow {

BoxRadii BoxesFor(double radius) {
  // Three boxes of odd widths w (or w + 2) whose variances add up to the Gaussian's.
  const double sigma = radius * 0.5;
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
  const int narrow = static_cast<int>(std::lround(m));
  BoxRadii boxes{};
  for (int i = 0; i < 3; ++i) boxes.radius[i] = ((i < narrow ? lower : upper) - 1) / 2;
  return boxes;
}

int Reach(double radius) {
  if (!(radius > 0)) return 0;
  const BoxRadii boxes = BoxesFor(radius);
  return boxes.radius[0] + boxes.radius[1] + boxes.radius[2];
}

namespace {

// One box blur of half-width r along a line of count values, step bytes apart; scratch holds a copy.
void BoxLine(std::uint8_t* first, std::ptrdiff_t step, int count, int r, std::vector<std::uint8_t>& scratch) {
  for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = first[i * step];
  const int width = 2 * r + 1;
  int sum = 0;
  for (int i = 0; i < r && i < count; ++i) sum += scratch[static_cast<std::size_t>(i)];
  for (int i = 0; i < count; ++i) {
    if (i + r < count) sum += scratch[static_cast<std::size_t>(i + r)];
    if (i - r - 1 >= 0) sum -= scratch[static_cast<std::size_t>(i - r - 1)];
    first[i * step] = static_cast<std::uint8_t>((sum + width / 2) / width);
  }
}

}  // namespace

Status Blur(GpBitmap* bitmap, INT width, INT height, double radius, ARGB colour) {
  if (width <= 0 || height <= 0) return Ok;
  BitmapBits bits;
  const Status status =
      bits.Lock(bitmap, Rect{0, 0, width, height}, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB);
  if (status != Ok) return status;
  auto* rows = static_cast<std::uint8_t*>(bits.data().Scan0);
  const std::ptrdiff_t stride = bits.data().Stride;
  std::vector<std::uint8_t> scratch;
  try {
    scratch.resize(static_cast<std::size_t>(width > height ? width : height));
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  const BoxRadii boxes = BoxesFor(radius);
  for (const int r : boxes.radius) {
    if (r <= 0) continue;
    for (INT y = 0; y < height; ++y) BoxLine(rows + y * stride + 3, 4, width, r, scratch);
    for (INT x = 0; x < width; ++x) BoxLine(rows + 4 * static_cast<std::ptrdiff_t>(x) + 3, stride, height, r, scratch);
  }
  for (INT y = 0; y < height; ++y) {
    std::uint8_t* pixel = rows + y * stride;
    for (INT x = 0; x < width; ++x, pixel += 4) {
      pixel[0] = static_cast<std::uint8_t>(colour);
      pixel[1] = static_cast<std::uint8_t>(colour >> 8);
      pixel[2] = static_cast<std::uint8_t>(colour >> 16);
    }
  }
  return Ok;
}

}  // namespace blur_shadow

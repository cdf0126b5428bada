// Palette reduction for GIF: exact palette when the colours fit, else median cut and nearest-entry
// mapping (optionally dithered).
#include "host/codecs/gif/gif_palette.h"

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_map>

namespace qel::codecs::detail {
namespace {

// Turns an image into one palette index per pixel. The exact palette is tried first. If the
// colours do not fit, pixels are counted in cells of 5 bits per channel, the occupied space is
// split into boxes, each box gives its mean colour, and pixels are mapped to a near entry, with
// optional error diffusion. Split relies on bounds and counts that Fit has already tightened.
// Transparent pixels stay out of the statistics and share one slot placed after the colours.
constexpr int kCells = 32 * 32 * 32;

// Packs the top 5 bits of each channel, which must be 0 to 255. For example 255, 128, 0 gives 31,
// 16, 0 and so cell 31744 + 512 + 0 = 32256.
int CellOf(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

struct Box {
  int low[3], high[3];  // inclusive cell coordinates per channel (red, green, blue)
  // Pixels in the box, not cells; valid once Fit has run.
  std::uint64_t count;
};

// Shrinks the box to the cells that hold pixels and counts them.
void Fit(Box& box, const std::vector<std::uint32_t>& histogram) {
  // The bounds start inverted, so the first occupied cell sets both ends.
  int low[3] = {31, 31, 31}, high[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (int r = box.low[0]; r <= box.high[0]; ++r)
    for (int g = box.low[1]; g <= box.high[1]; ++g)
      for (int b = box.low[2]; b <= box.high[2]; ++b) {
        const std::uint32_t n = histogram[(r << 10) | (g << 5) | b];
        if (n == 0) continue;
        count += n;
        const int at[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
          low[c] = std::min(low[c], at[c]);
          high[c] = std::max(high[c], at[c]);
        }
      }
  box.count = count;
  // An empty box keeps its old bounds, as the inverted ones must not be stored.
  if (count == 0) return;
  std::copy(low, low + 3, box.low);
  std::copy(high, high + 3, box.high);
}

// Splits the box across its longest side at the median pixel.
bool Split(Box& box, Box& other, const std::vector<std::uint32_t>& histogram) {
  int axis = 0;
  // The strict comparison gives ties to the earlier channel, red before green before blue.
  for (int c = 1; c < 3; ++c)
    if (box.high[c] - box.low[c] > box.high[axis] - box.low[axis]) axis = c;
  // The longest side is a single cell, so nothing is left to divide.
  if (box.high[axis] == box.low[axis]) return false;
  std::vector<std::uint64_t> slices(32, 0);
  for (int r = box.low[0]; r <= box.high[0]; ++r)
    for (int g = box.low[1]; g <= box.high[1]; ++g)
      for (int b = box.low[2]; b <= box.high[2]; ++b) {
        const int at[3] = {r, g, b};
        slices[at[axis]] += histogram[(r << 10) | (g << 5) | b];
      }
  std::uint64_t running = 0;
  int cut = box.low[axis];
  // Stops short of the last slice so that the other half is never without one. With slices of 10,
  // 5 and 85 pixels the half is not reached before the end: the cut falls after the second slice
  // and the third goes to the other box.
  for (int v = box.low[axis]; v < box.high[axis]; ++v) {
    running += slices[v];
    cut = v;
    if (running * 2 >= box.count) break;
  }
  other = box;
  box.high[axis] = cut;
  other.low[axis] = cut + 1;
  // Both halves need new counts, and their other two sides may have become loose as well.
  Fit(box, histogram);
  Fit(other, histogram);
  return true;
}

const std::uint8_t* PixelAt(const ImageView& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels + static_cast<std::size_t>(y) * image.stride + x * (image.layout == PixelLayout::Bgra32 ? 4 : 3);
}

// Alpha 127 is transparent and 128 is opaque; there is nothing between the two in the result.
bool Transparent(const ImageView& image, const std::uint8_t* pixel) {
  return image.layout == PixelLayout::Bgra32 && pixel[3] < 128;
}

// Collects the distinct opaque colours in order of appearance, then maps the pixels in a second
// pass. Returns false at the first colour beyond capacity, with the indices untouched but a
// partial palette that the caller must clear. The indices must already have their full size.
bool ExactPalette(const ImageView& image, std::size_t capacity, IndexedImage& out) {
  std::unordered_map<std::uint32_t, std::uint8_t> entries;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = PixelAt(image, x, y);
      if (Transparent(image, p)) continue;
      const std::uint32_t colour = (std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0];
      if (entries.count(colour) != 0) continue;
      // Tested only for a new colour, so exactly capacity colours still fit, and with 256 the last
      // index is 255.
      if (entries.size() == capacity) return false;
      entries.emplace(colour, static_cast<std::uint8_t>(entries.size()));
      out.palette.insert(out.palette.end(), {p[2], p[1], p[0]});
    }
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x, ++at) {
      const std::uint8_t* p = PixelAt(image, x, y);
      out.indices[at] = Transparent(image, p) ? static_cast<std::uint8_t>(out.transparentIndex)
                                              : entries[(std::uint32_t{p[2]} << 16) | (p[1] << 8) | p[0]];
    }
  return true;
}

}  // namespace

// Fills out with indices and RGB triples, replacing what it held. The transparent index is -1 when
// no pixel is transparent.
void QuantiseForGif(const ImageView& image, bool dither, IndexedImage& out) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.indices.assign(count, 0);
  out.palette.clear();
  bool anyTransparent = false;
  if (image.layout == PixelLayout::Bgra32)
    for (std::uint32_t y = 0; y < image.height && !anyTransparent; ++y)
      for (std::uint32_t x = 0; x < image.width && !anyTransparent; ++x)
        anyTransparent = Transparent(image, PixelAt(image, x, y));
  const std::size_t capacity = anyTransparent ? 255 : 256;
  // While the exact palette is built, transparent pixels take index 255, which no colour can
  // have when a slot is kept for transparency; the slot then moves to just after the colours.
  out.transparentIndex = anyTransparent ? 255 : -1;
  if (ExactPalette(image, capacity, out)) {
    if (anyTransparent) {
      // Ten colours give slot 10 and a palette of eleven entries. With 255 colours the slot stays
      // at 255.
      const auto slot = static_cast<std::uint8_t>(out.palette.size() / 3);
      for (std::uint8_t& index : out.indices)
        if (index == 255) index = slot;
      out.transparentIndex = slot;
      out.palette.insert(out.palette.end(), {0, 0, 0});
    }
    return;
  }
  out.palette.clear();

  std::vector<std::uint32_t> histogram(kCells, 0);
  // Kept at full 8-bit precision, so the averages do not suffer from the coarse cells.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(kCells) * 3, 0);  // true colour sums per cell
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = PixelAt(image, x, y);
      if (Transparent(image, p)) continue;
      const int cell = CellOf(p[2], p[1], p[0]);
      ++histogram[cell];
      sums[cell * 3] += p[2];
      sums[cell * 3 + 1] += p[1];
      sums[cell * 3 + 2] += p[0];
    }
  std::vector<Box> boxes;
  boxes.push_back(Box{{0, 0, 0}, {31, 31, 31}, 0});
  Fit(boxes[0], histogram);
  while (boxes.size() < capacity) {
    // Split the box with the most pixels times its longest side, so that sparse regions of
    // colour still get entries of their own.
    std::size_t pick = boxes.size();
    std::uint64_t pickScore = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      const int side = std::max({b.high[0] - b.low[0], b.high[1] - b.low[1], b.high[2] - b.low[2]});
      const std::uint64_t score = b.count * static_cast<std::uint64_t>(side);
      // The first box that can be split is taken whatever its score. After that, 300 pixels over a
      // side of 10 (3000) beat 1000 pixels over a side of 2 (2000).
      if (side > 0 && (pick == boxes.size() || score > pickScore)) {
        pick = i;
        pickScore = score;
      }
    }
    // Each box is down to one cell. This happens when many colours share few cells, and the
    // palette then stays smaller than capacity.
    if (pick == boxes.size()) break;
    Box other{};
    if (!Split(boxes[pick], other, histogram)) break;
    if (other.count > 0) boxes.push_back(other);
  }
  // Each entry is the mean colour of the pixels in its box.
  for (const Box& box : boxes) {
    std::uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (int r = box.low[0]; r <= box.high[0]; ++r)
      for (int g = box.low[1]; g <= box.high[1]; ++g)
        for (int b = box.low[2]; b <= box.high[2]; ++b) {
          const int cell = (r << 10) | (g << 5) | b;
          for (int c = 0; c < 3; ++c) sum[c] += sums[cell * 3 + c];
          n += histogram[cell];
        }
    // Guards the division for a box without pixels.
    if (n == 0) n = 1;
    for (int c = 0; c < 3; ++c)
      out.palette.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum[c] + n / 2) / n)));
  }
  if (out.palette.empty()) out.palette.insert(out.palette.end(), {0, 0, 0});
  const int entries = static_cast<int>(out.palette.size() / 3);

  // Nearest entry per 5-5-5 cell, found when first needed.
  std::vector<std::int16_t> nearest(kCells, -1);
  auto lookup = [&](int r, int g, int b) {
    const int cell = CellOf(r, g, b);
    if (nearest[cell] < 0) {
      // The cell's centre stands for all its colours, so the answer does not depend on which pixel
      // asks first. A value of 203 becomes 200 + 4 = 204.
      const int cr = (r & ~7) + 4, cg = (g & ~7) + 4, cb = (b & ~7) + 4;
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < entries; ++i) {
        const int dr = cr - out.palette[i * 3], dg = cg - out.palette[i * 3 + 1], db = cb - out.palette[i * 3 + 2];
        // Squared distance weighted 3, 4, 2, so a difference in green counts most. It stays within
        // 9 * 255 * 255 = 585225, well inside an int.
        const int distance = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (distance < bestDistance) {
          bestDistance = distance;
          best = i;
        }
      }
      nearest[cell] = static_cast<std::int16_t>(best);
    }
    return nearest[cell];
  };

  if (anyTransparent) {
    // The slot lies past the entries that lookup searches, so no opaque pixel can be matched to
    // its black.
    out.transparentIndex = entries;
    out.palette.insert(out.palette.end(), {0, 0, 0});
  }
  // Errors carried to the next row: (width + 2) entries of three channels, in sixteenths.
  std::vector<int> current((image.width + 2) * 3, 0), next((image.width + 2) * 3, 0);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // After the swap this buffer still holds the errors of the row just finished.
    std::fill(next.begin(), next.end(), 0);
    for (std::uint32_t x = 0; x < image.width; ++x, ++at) {
      const std::uint8_t* p = PixelAt(image, x, y);
      if (Transparent(image, p)) {
        out.indices[at] = static_cast<std::uint8_t>(out.transparentIndex);
        // A transparent pixel passes no error on, and what was carried to it is dropped.
        continue;
      }
      int colour[3] = {p[2], p[1], p[0]};
      // Entry x + 1 belongs to pixel x, which leaves a spare entry at each end so the edges need
      // no tests. The clamp keeps the value in the range that CellOf needs.
      if (dither)
        for (int c = 0; c < 3; ++c) colour[c] = std::clamp(colour[c] + current[(x + 1) * 3 + c] / 16, 0, 255);
      const int index = lookup(colour[0], colour[1], colour[2]);
      out.indices[at] = static_cast<std::uint8_t>(index);
      if (!dither) continue;
      for (int c = 0; c < 3; ++c) {
        // Floyd-Steinberg shares of 7, 3, 5 and 1 sixteenths. An error of 32 sends 14 to the
        // right, 6 below left, 10 below and 2 below right, 32 in all.
        const int error = colour[c] - out.palette[index * 3 + c];
        current[(x + 2) * 3 + c] += error * 7;
        next[x * 3 + c] += error * 3;
        next[(x + 1) * 3 + c] += error * 5;
        next[(x + 2) * 3 + c] += error;
      }
    }
    std::swap(current, next);
  }
}

}  // namespace qel::codecs::detail

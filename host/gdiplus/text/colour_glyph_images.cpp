// Colour glyph decoding: the strike choice, BGRA and gray strikes, and the 2 x 2 reduction.
#include "host/gdiplus/text/colour_glyph_images.h"

#include <algorithm>
#include <atomic>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "host/gdiplus/blend.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/text/glyph_outline.h"

namespace qel::gdiplus {
namespace {

// Gives the image of a colour glyph, from the shared raster cache when an equal key is already
// there, else by decoding a bitmap strike through FreeType. Decoding picks a strike, copies or
// tints its pixels into premultiplied BGRA, records scale and offsets, then halves the image while
// it is much too large. Selecting a size and loading a glyph change the FreeType face itself, so
// the face lock must be held throughout.
constexpr char kColourKind = 'C';
std::atomic<std::size_t> imagesDecoded{0};

}  // namespace

std::size_t ColourGlyphsDecodedCount() { return imagesDecoded.load(); }

std::shared_ptr<const ColourGlyphImage> ColourGlyphImage::Of(const PlacedGlyph& glyph, ARGB colour) {
  RasterKey key;
  // Only a gray strike takes the brush's colour; its alpha is applied when the image is drawn.
  key.Add(kColourKind).Add(glyph.face.get()).Add(glyph.glyph).Add(glyph.pixelsPerUnit).Add(colour & 0xFFFFFFu);
  // The cache holds rasters of several classes behind one base; the kind in the key keeps them
  // apart and the cast yields null on a miss.
  auto image = std::dynamic_pointer_cast<const ColourGlyphImage>(FindKeptRaster(key));
  if (image != nullptr) return image;
  auto decoded = std::make_shared<ColourGlyphImage>();
  // A failed decode may already have set a width, so a fresh empty image takes its place. It is
  // kept as well, which spares later occurrences a second attempt.
  if (!decoded->Decode(glyph, colour)) decoded = std::make_shared<ColourGlyphImage>();
  imagesDecoded.fetch_add(1);
  KeepRaster(key, decoded);
  return decoded;
}

bool ColourGlyphImage::Decode(const PlacedGlyph& glyph, ARGB colour) {
  FT_Face face = glyph.face->face();
  if (face->num_fixed_sizes <= 0) return false;
  const double pixelEm = glyph.pixelsPerUnit * glyph.face->unitsPerEm();
  int chosen = 0;
  // With strikes of 20, 32, 64 and 128 and an em of 40, the choice moves from 20 to 32 to 64 and
  // stays there. FreeType gives y_ppem in 64ths of a pixel.
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const double ppem = face->available_sizes[i].y_ppem / 64.0;
    const double best = face->available_sizes[chosen].y_ppem / 64.0;
    // The smallest strike at least as large as the em, else the largest.
    if ((ppem >= pixelEm && (best < pixelEm || ppem < best)) || (best < pixelEm && ppem > best)) chosen = i;
  }
  if (FT_Select_Size(face, chosen) != 0) return false;
  const FT_Error loaded = FT_Load_Glyph(face, glyph.glyph, FT_LOAD_COLOR);
  // Must precede the general error test, or a passing shortage of memory would be cached as a
  // glyph without an image.
  ThrowWhenOutOfMemory(loaded);
  if (loaded != 0 || face->glyph->format != FT_GLYPH_FORMAT_BITMAP) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
  width_ = static_cast<int>(bitmap.width);
  height_ = static_cast<int>(bitmap.rows);
  if (width_ == 0 || height_ == 0) return false;
  pixels_.assign(ScratchBytes(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 4), 0);
  for (int y = 0; y < height_; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < width_; ++x) {
      std::uint8_t* out = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x) * 4];
      if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        std::copy(row + 4 * x, row + 4 * x + 4, out);
      } else {
        // A gray strike is coverage only: it becomes the alpha and scales the colour's blue, green
        // and red, which keeps the pixel premultiplied.
        const std::uint8_t g = row[x];
        out[0] = MultiplyUnit(static_cast<std::uint8_t>(colour), g);
        out[1] = MultiplyUnit(static_cast<std::uint8_t>(colour >> 8), g);
        out[2] = MultiplyUnit(static_cast<std::uint8_t>(colour >> 16), g);
        out[3] = g;
      }
    }
  }
  const double ppem = face->available_sizes[chosen].y_ppem / 64.0;
  scale_ = pixelEm / (ppem > 0 ? ppem : pixelEm);
  left_ = face->glyph->bitmap_left;
  // FreeType measures bitmap_top upwards from the baseline, while rows here run downwards, hence
  // the sign.
  top_ = -static_cast<double>(face->glyph->bitmap_top);
  Reduce();
  return true;
}

// Halves the image (2 x 2 averages) while it would be drawn at less than half its size.
void ColourGlyphImage::Reduce() {
  // A scale of 0.2 goes to 0.4 and then 0.8, where the loop ends. Offsets halve as the scale
  // doubles, so the glyph keeps its place and size.
  while (scale_ < 0.5 && width_ > 1 && height_ > 1) {
    const int width = (width_ + 1) / 2, height = (height_ + 1) / 2;
    ScratchVector<std::uint8_t> reduced(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int channel = 0; channel < 4; ++channel) {
          int sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const int sx = 2 * x + dx, sy = 2 * y + dy;
              if (sx < width_ && sy < height_) sum += texel(sx, sy, channel);
            }
          // Always divides by four: past an odd edge the absent texels count as transparent, which
          // is right for premultiplied values.
          reduced[(static_cast<std::size_t>(y) * width + x) * 4 + channel] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    pixels_ = std::move(reduced);
    width_ = width;
    height_ = height;
    left_ /= 2;
    top_ /= 2;
    scale_ *= 2;
  }
}

}  // namespace qel::gdiplus

// Colour glyphs (emoji strikes) decoded into premultiplied images once a page: the strike that suits
// the glyph's size is decoded, halved while it would be drawn at less than half its size, and kept
// (glyph_mask_cache) for every other occurrence and band.
#pragma once

#include <cstdint>
#include <memory>

#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/text/glyph_mask_cache.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_scratch_memory.h"

namespace qel::gdiplus {

// Premultiplied blue, green, red, alpha, rows of width() pixels; width() is 0 when the glyph has no
// image to draw.
class ColourGlyphImage final : public KeptRaster {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  double left() const { return left_; }  // of the top-left corner from the glyph origin, in image pixels
  double top() const { return top_; }
  double scale() const { return scale_; }  // layout pixels per image pixel
  std::uint8_t texel(int x, int y, int channel) const {
    return pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4 +
                   static_cast<std::size_t>(channel)];
  }
  std::size_t bytes() const override { return sizeof(*this) + pixels_.size(); }

  // The image of the glyph, from the cache or decoded. Must be called under the face lock; throws
  // std::bad_alloc when memory runs out.
  static std::shared_ptr<const ColourGlyphImage> Of(const PlacedGlyph& glyph, ARGB colour);

 private:
  bool Decode(const PlacedGlyph& glyph, ARGB colour);
  void Reduce();

  int width_ = 0, height_ = 0;
  ScratchVector<std::uint8_t> pixels_;
  double left_ = 0, top_ = 0;
  double scale_ = 1;
};

}  // namespace qel::gdiplus

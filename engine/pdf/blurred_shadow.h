// A blurred shadow for a PDF text mark, which PDF cannot draw itself: the text's outlines rendered
// with FreeType into a grey coverage map, blurred, and made a soft mask over a one-pixel image of the
// shadow's colour, so that the blur shows at any zoom as a smooth image. One per text, shared by the
// pages that show it.
#pragma once

#include <cstdint>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/pdf/mark_layout.h"
#include "engine/pdf/shaped_text.h"

namespace qel::engine::pdf {

struct BlurredShadow {
  QPDFObjectHandle image;
  MarkBox box;  // where the image goes in the mark's space, in points
};

// Renders text at size points with its shadow blurred by blur points, in colour. Returns false when
// there is nothing to draw.
bool MakeBlurredShadow(QPDF& pdf, const ShapedText& text, double size, double blur, std::uint32_t colour,
                       BlurredShadow& shadow);

}  // namespace qel::engine::pdf

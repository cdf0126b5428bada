// The content stream operators that draw a mark's copies: each copy in its own q ... Q with the
// mark's graphics state (opacity), its matrix and its colour; text as PDF text in the embedded
// fonts (shown glyph by glyph ids, kerning and offsets as TJ adjustments and text matrices).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/pdf/glyph_outlines.h"
#include "engine/pdf/page_geometry.h"
#include "engine/pdf/shaped_text.h"

namespace qel::engine::pdf {

// The resource names a page gives the fonts, by face.
using FontNames = std::map<const fonts::FontFace*, std::string>;

// Text in em units scaled by size points; each copy is a matrix from the mark's space (points) to
// the page's. stateName is an ExtGState resource name (empty: none).
void AppendTextCopies(std::string& out, const ShapedText& text, const FontNames& fonts, double size,
                      std::uint32_t colour, const std::string& stateName, const std::vector<Matrix>& copies);

// The text as glyph paths in colour: filled, or with strokeWidth (em units) above 0 stroked that wide
// (the outline under a text mark). Nothing of it is extracted as text.
void AppendPathCopies(std::string& out, const ShapedText& text, GlyphOutlines& outlines, double size,
                      std::uint32_t colour, double strokeWidth, const std::string& stateName,
                      const std::vector<Matrix>& copies);

// An image XObject drawn width x height points with its bottom left at the mark's origin.
void AppendImageCopies(std::string& out, const std::string& imageName, double width, double height,
                       const std::string& stateName, const std::vector<Matrix>& copies);

// A number as content streams write it: up to four decimals, no trailing zeros.
std::string Number(double value);

}  // namespace qel::engine::pdf

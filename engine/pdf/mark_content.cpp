// Writing a mark's copies as content stream operators.
#include "engine/pdf/mark_content.h"

#include <cmath>
#include <cstdio>

namespace qel::engine::pdf {
namespace {

// Faces emboldened by stroking the outlines as well: the stroke's width in em units.
constexpr double kEmboldenWidth = 0.025;
// The sideways shift for each unit of height: a point 1 em above the baseline moves 0.2 em to the
// right, and the baseline stays put.
constexpr double kSlant = 0.2;

void AppendMatrix(std::string& out, const Matrix& m, const char* op) {
  for (double value : m) out += Number(value) + ' ';
  out += op;
  out += '\n';
}

// Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, each scaled to 0..1. 0xFF8000
// gives "1 0.502 0".
std::string ColourOperands(std::uint32_t colour) {
  return Number(((colour >> 16) & 0xFF) / 255.0) + ' ' + Number(((colour >> 8) & 0xFF) / 255.0) + ' ' +
         Number((colour & 0xFF) / 255.0);
}

// One run: a text matrix where it starts (and again where a glyph leaves the baseline), the glyphs
// as two-byte CIDs with the gaps between their advances as TJ adjustments.
void AppendRun(std::string& out, const GlyphRun& run, const std::string& fontName) {
  const fonts::FontFace& face = *run.face;
  out += fontName + " 1 Tf\n";
  // Mode 2 fills and strokes, with the line width and stroke colour set by AppendTextCopies. Mode
  // 0 is written out as well because the mode would otherwise carry over from an emboldened run
  // before it.
  out += run.emboldened ? "2 Tr\n" : "0 Tr\n";
  const double unit = 1.0 / face.unitsPerEm();
  bool open = false;
  double expectedX = 0, lineY = 0;
  char hex[8];
  for (const ShapedGlyph& glyph : run.glyphs) {
    if (!open || std::fabs(glyph.y - lineY) > 1e-6) {
      if (open) out += "] TJ\n";
      // The font size is 1 and the scaling is in the copy's matrix, so the glyph positions go in
      // as ems. The third operand slants the run.
      out += "1 0 " + Number(run.slanted ? kSlant : 0) + " 1 " + Number(glyph.x) + ' ' + Number(glyph.y) + " Tm [";
      open = true;
      lineY = glyph.y;
    } else if (const double gap = glyph.x - expectedX; std::fabs(gap) > 1e-5) {
      // TJ numbers are thousandths of an em and are subtracted from the position, hence the sign:
      // a gap of 0.05 em to the right is written as -50.
      out += Number(-gap * 1000) + ' ';
    }
    std::snprintf(hex, sizeof hex, "<%04X>", glyph.glyph & 0xFFFF);
    out += hex;
    // The font's plain advance is used here, not the shaped position, because that is how far
    // showing the glyph moves the text position. Kerning then appears as a gap at the next glyph.
    expectedX = glyph.x + hb_font_get_glyph_h_advance(face.shaper(), glyph.glyph) * unit;
  }
  if (open) out += "] TJ\n";
}

}  // namespace

std::string Number(double value) {
  // Values that would round to zero are caught first, which also avoids writing "-0".
  if (std::fabs(value) < 5e-5) return "0";
  char text[40];
  // Fixed notation is needed because PDF numbers have no exponent form. The decimal point stops
  // the trimming of zeros: 12.5000 becomes 12.5, and 100.0000 becomes 100.
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

void AppendTextCopies(std::string& out, const ShapedText& text, const FontNames& fonts, double size,
                      std::uint32_t colour, const std::string& stateName, const std::vector<Matrix>& copies) {
  const std::string colours = ColourOperands(colour);
  for (const Matrix& copy : copies) {
    out += "q\n";
    if (!stateName.empty()) out += stateName + " gs\n";
    // The em units are scaled to points first, and the copy's matrix then places them on the page.
    AppendMatrix(out, Multiply(Scaling(size, size), copy), "cm");
    // The line width is in ems too, as the matrix before it scales strokes along with the glyphs.
    out += colours + " rg " + colours + " RG " + Number(kEmboldenWidth) + " w 1 j\nBT\n";
    // Every face in the text needs a name in fonts; at throws for one that has none.
    for (const GlyphRun& run : text.runs) AppendRun(out, run, fonts.at(run.face.get()));
    out += "ET\nQ\n";
  }
}

void AppendPathCopies(std::string& out, const ShapedText& text, GlyphOutlines& outlines, double size,
                      std::uint32_t colour, double strokeWidth, const std::string& stateName,
                      const std::vector<Matrix>& copies) {
  const std::string colours = ColourOperands(colour);
  for (const Matrix& copy : copies) {
    out += "q\n";
    if (!stateName.empty()) out += stateName + " gs\n";
    AppendMatrix(out, Multiply(Scaling(size, size), copy), "cm");
    out += colours + " rg " + colours + " RG 1 j\n";
    for (const GlyphRun& run : text.runs) {
      // Emboldened faces are stroked as their text is; a stroke under the text is widened by as much.
      const double width = strokeWidth + (run.emboldened ? kEmboldenWidth : 0);
      // With a stroke width the path is only stroked. Without one, an emboldened run is filled and
      // stroked, and a plain run is filled.
      const char* paint = strokeWidth > 0 ? "S" : (run.emboldened ? "B" : "f");
      out += Number(width) + " w\n";
      for (const ShapedGlyph& glyph : run.glyphs) {
        const std::string& path = outlines.PathOf(run.face, glyph.glyph);
        // A space, for example, has no path, and a painting operator needs one before it.
        if (path.empty()) continue;
        // The inner q and Q undo the glyph's shift, so the next position again counts from the
        // start of the text.
        out += "q 1 0 " + Number(run.slanted ? kSlant : 0) + " 1 " + Number(glyph.x) + ' ' + Number(glyph.y) + " cm\n";
        out += path;
        out += paint;
        out += " Q\n";
      }
    }
    out += "Q\n";
  }
}

void AppendImageCopies(std::string& out, const std::string& imageName, double width, double height,
                       const std::string& stateName, const std::vector<Matrix>& copies) {
  for (const Matrix& copy : copies) {
    out += "q\n";
    if (!stateName.empty()) out += stateName + " gs\n";
    // An image fills the unit square, so scaling by width and height gives it its size before the
    // copy's matrix places it.
    AppendMatrix(out, Multiply(Scaling(width, height), copy), "cm");
    out += imageName + " Do\nQ\n";
  }
}

}  // namespace qel::engine::pdf

// Turning FreeType outlines into path operators.
#include "engine/pdf/glyph_outlines.h"

#include FT_OUTLINE_H

#include "engine/pdf/mark_content.h"

namespace qel::engine::pdf {
namespace {

// The FreeType callbacks share this state through their user pointer. Points arrive in font units
// and Point scales them by unit, while lastX and lastY stay unscaled because ConicTo computes with
// them.
struct PathWriter {
  std::string path;
  double unit = 1;
  double lastX = 0, lastY = 0;
  void Point(double x, double y) { path += Number(x * unit) + ' ' + Number(y * unit) + ' '; }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto& writer = *static_cast<PathWriter*>(user);
  // FreeType reports no end of a contour, so the start of the next one closes it; PathOf closes
  // the last.
  if (!writer.path.empty()) writer.path += "h\n";
  writer.Point(to->x, to->y);
  writer.path += "m\n";
  writer.lastX = to->x, writer.lastY = to->y;
  // Zero tells FreeType to go on; any other value would stop the decomposition.
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto& writer = *static_cast<PathWriter*>(user);
  writer.Point(to->x, to->y);
  writer.path += "l\n";
  writer.lastX = to->x, writer.lastY = to->y;
  return 0;
}

// A quadratic segment as the cubic that traces it.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto& writer = *static_cast<PathWriter*>(user);
  // PDF paths have no quadratic operator. The cubic's control points lie two thirds of the way
  // from each end to the quadratic's one: from 0 by way of 300 to 600 they are 200 and 400.
  writer.Point(writer.lastX + 2.0 / 3 * (control->x - writer.lastX), writer.lastY + 2.0 / 3 * (control->y - writer.lastY));
  writer.Point(to->x + 2.0 / 3 * (control->x - to->x), to->y + 2.0 / 3 * (control->y - to->y));
  writer.Point(to->x, to->y);
  writer.path += "c\n";
  writer.lastX = to->x, writer.lastY = to->y;
  return 0;
}

int CubicTo(const FT_Vector* first, const FT_Vector* second, const FT_Vector* to, void* user) {
  auto& writer = *static_cast<PathWriter*>(user);
  writer.Point(first->x, first->y);
  writer.Point(second->x, second->y);
  writer.Point(to->x, to->y);
  writer.path += "c\n";
  writer.lastX = to->x, writer.lastY = to->y;
  return 0;
}

}  // namespace

const std::string& GlyphOutlines::PathOf(const fonts::FacePtr& face, std::uint32_t glyph) {
  const auto key = std::make_pair(face.get(), glyph);
  if (auto found = paths_.find(key); found != paths_.end()) return found->second;
  // The key holds a bare pointer. If the face were freed, a new one at the same address would find
  // the old one's paths.
  faces_[face.get()] = face;
  PathWriter writer;
  writer.unit = 1.0 / face->unitsPerEm();
  {
    // The lock spans loading and decomposing, as another load on this face would replace the
    // outline in its glyph slot.
    auto lock = fonts::FaceLock();
    FT_Face ft = face->face();
    // Without scaling the outline is in font units, which is what writer.unit expects. A failed
    // load leaves the path empty, and that is cached too.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
        ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      static const FT_Outline_Funcs kFunctions = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
      FT_Outline_Decompose(&ft->glyph->outline, &kFunctions, &writer);
      if (!writer.path.empty()) writer.path += "h\n";
    }
  }
  // Later insertions do not move a map's elements, so the returned reference stays valid as long
  // as this object.
  return paths_.emplace(key, std::move(writer.path)).first->second;
}

}  // namespace qel::engine::pdf

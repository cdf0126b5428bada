// Pens and the stroking of text paths: each string of the path is laid out as filling lays it out
// and the outlines of its glyphs are stroked through the world transform.
#include <cmath>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/status_guard.h"
#include "host/gdiplus/text/bitmap_raster_target.h"
#include "host/gdiplus/text/glyph_rasteriser.h"
#include "host/gdiplus/text/path_layout.h"
#include "host/gdiplus/text/text_objects.h"

using namespace qel::gdiplus;

// Creates pens, sets their line join and strokes the strings of a path with them. A pen only holds
// values: drawing copies its width, join and miter limit into a GlyphStroke, so a changed pen
// affects later strokes and nothing already drawn. A new pen keeps the default join of PenObject
// until GdipSetPenLineJoin replaces it.
Status GdipCreatePen1(ARGB colour, REAL width, Unit unit, GpPen** pen) {
  return StatusOf([&]() -> Status {
    if (pen == nullptr) return InvalidParameter;
    *pen = nullptr;
    // A width of zero is accepted; negative widths and NaN fail the comparison, and infinity fails
    // isfinite.
    if ((unit != UnitWorld && unit != UnitPixel) || !(width >= 0) || !std::isfinite(width)) return InvalidParameter;
    if (!IsStarted()) return GdiplusNotInitialized;
    auto made = std::make_unique<PenObject>();
    made->colour = colour;
    made->width = width;
    *pen = AdoptPen(std::move(made));
    return Ok;
  });
}

Status GdipDeletePen(GpPen* pen) { return DisposePen(pen) ? Ok : InvalidParameter; }

Status GdipSetPenLineJoin(GpPen* pen, LineJoin join) {
  PenObject* found = FindPen(pen);
  // The range test relies on LineJoinMiter being the lowest join and LineJoinMiterClipped the
  // highest.
  if (found == nullptr || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
  found->join = join;
  return Ok;
}

Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  return StatusOf([&]() -> Status {
    GraphicsObject* context = FindGraphics(graphics);
    const PenObject* found = FindPen(pen);
    const PathObject* outlines = FindPath(path);
    if (context == nullptr || found == nullptr || outlines == nullptr || context->target == nullptr)
      return InvalidParameter;
    RasterTarget target;
    const Status writable = WritableRasterTarget(*context->target, target);
    // Returned before the first string, so a target that cannot be written is left without a
    // partial drawing.
    if (writable != Ok) return writable;
    GlyphStroke stroke;
    stroke.width = found->width;
    stroke.join = found->join;
    stroke.miterLimit = found->miterLimit;
    for (const PathString& string : outlines->strings) {
      // The string's own transform comes before the world's, as in filling, so outline and fill of
      // one path fall together.
      StrokeLayout(LayOutPathString(string), Multiply(ToDouble(string.transform), ToDouble(context->world)),
                   string.originX, string.originY, stroke, found->colour, target);
    }
    return Ok;
  });
}

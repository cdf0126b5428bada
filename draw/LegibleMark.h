// A text mark with an outline and a drop shadow, composed opaque in a scratch bitmap (shadow, then
// outline, then fill, so that the fill keeps its full width and the outline shows only around it)
// and laid onto the page at the text's opacity, so that no layer shows through another.
#pragma once

#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkLegibility.h"

namespace legible_mark {

struct MarkLayers {
  ARGB text = 0;          // opaque colours
  ARGB stroke = 0;
  ARGB shadow = 0;
  REAL penWidth = 0;      // twice the outline's width (the pen is centred on the glyphs' edges); 0: none
  bool hasShadow = false;
  REAL shadowX = 0, shadowY = 0;
  double blur = 0;
  BYTE opacity = 0;       // of the whole mark
};

// The layers of the legibility settings for a text drawn with brushColour (its alpha the opacity).
MarkLayers LayersFor(const WatermarkLegibility& legibility, ARGB brushColour);

// The box of the whole mark for the ink box of the text: grown by the outline, and by the shadow
// where it is moved and blurred beyond it.
RectF MarkBox(const RectF& ink, const MarkLayers& layers);

// Paints the layers of the path, moved by (dx, dy), into the width x height 32bppARGB scratch.
Status PaintMark(GpBitmap* scratch, INT width, INT height, GpPath* path, const MarkLayers& layers, REAL dx, REAL dy);

// Draws the mark whose box lies at box on the page (the path moved by dx, dy): only the part that
// the graphics' bitmap shows (and the blur's reach around it) is composed, at whole pixels, so that
// every band of a page gets the same pixels.
Status DrawMark(GpGraphics* graphics, GpPath* path, const MarkLayers& layers, const RectF& box, double dx,
                double dy);

}  // namespace legible_mark

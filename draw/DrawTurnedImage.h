// The image watermark turned about its centre by the placement's image angle: the box of its turned
// corners, which placement, scaling to a share of the page and tiling go by, and its drawing
// through the context's world transform with the bicubic filter.
#pragma once

#include "host/gdiplus/gdiplus.h"
#include "include/WatermarkPlacement.h"

namespace turned_image {

// The angle the image is turned by, in (-360, 360); 0 (also for a whole turn) leaves it upright.
double TurnOf(const WatermarkPlacement& placement);

struct Box {
  double width = 0;
  double height = 0;
};

// The bounds of a width x height image turned by degrees; exact at quarter turns.
Box TurnedBox(double width, double height, double degrees);

// Draws the image (width x height pixels) turned by degrees, where the placement puts its turned
// box, or tiled over the page; the context's world transform and interpolation mode are as they
// were afterwards. False when a step of the drawing fails, whatever its status.
bool DrawTurnedImage(GpGraphics* graphics, GpBitmap* image, double width, double height,
                     GpImageAttributes* attributes, const WatermarkPlacement& placement, double degrees,
                     float pageWidth, float pageHeight);

}  // namespace turned_image

// Not drawn yet.
#include "draw/DrawImageWatermark.h"

void DrawImageWatermark(const BitmapBuffer*, const WatermarkSettings*, GpGraphics*, float, float) {}

// Not drawn yet.
#include "draw/DrawTextWatermark.h"

void DrawTextWatermark(const WatermarkSettings*, GpGraphics*, int, float, float) {}

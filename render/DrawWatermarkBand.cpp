// Not drawn yet: the band keeps the source rows.
#include "render/DrawWatermarkBand.h"

bool DrawWatermarkBand(unsigned int, const WatermarkSettings*, const BitmapBuffer*, const BitmapBuffer*, GpBitmap*) {
  return true;
}

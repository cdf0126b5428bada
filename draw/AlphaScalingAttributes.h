// Image attributes that lay a bitmap down with its alpha multiplied by a factor and its colours as
// they are: the watermark image's alpha, and the opacity of a composed text mark.
#pragma once

#include "host/gdiplus/gdiplus.h"

// Makes *attributes with a colour matrix that is the identity but for alpha, scaled by factor. The
// status of making them, else of setting the matrix; *attributes is set once they are made.
inline Status AlphaScalingAttributes(double factor, GpImageAttributes** attributes) {
  const Status status = GdipCreateImageAttributes(attributes);
  if (status != Ok) return status;
  ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
  matrix.m[3][3] = static_cast<REAL>(factor);
  return GdipSetImageAttributesColorMatrix(*attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr,
                                           ColorMatrixFlagsDefault);
}

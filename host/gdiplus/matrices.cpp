// Matrix objects of their own (for path bounds) and the context's interpolation and smoothing modes.
#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/status_guard.h"

using namespace qel::gdiplus;

namespace {

// Matrix calls and mode setters share one pattern: look the handle up in the object table, reject
// bad arguments, then change the object, so a failed call alters nothing. Translation and rotation
// both come through here, where the product is computed in double and rounded to float once, on
// storing.
Status ComposeMatrix(GpMatrix* matrix, const AffineMatrixD& operation, MatrixOrder order) {
  MatrixObject* object = FindMatrix(matrix);
  if (object == nullptr) return InvalidParameter;
  if (order != MatrixOrderPrepend && order != MatrixOrderAppend) return InvalidParameter;
  const AffineMatrixD current = ToDouble(object->matrix);
  // Prepending makes the operation act before the current mapping. With a current translation of
  // (10, 0), a 90 degree rotation takes (1, 0) to (10, 1) when prepended and to (0, 11) when
  // appended.
  object->matrix = ToFloat(order == MatrixOrderPrepend ? Multiply(operation, current) : Multiply(current, operation));
  return Ok;
}

}  // namespace

Status GdipCreateMatrix(GpMatrix** matrix) {
  if (matrix == nullptr) return InvalidParameter;
  *matrix = nullptr;
  // The output is already null here, so a caller that ignores the status holds no stale pointer.
  if (!IsStarted()) return GdiplusNotInitialized;
  return StatusOf([&]() -> Status {
    *matrix = AdoptMatrix(std::make_unique<MatrixObject>());
    return Ok;
  });
}

Status GdipDeleteMatrix(GpMatrix* matrix) { return DisposeMatrix(matrix) ? Ok : InvalidParameter; }

Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, MatrixOrder order) {
  return ComposeMatrix(matrix, Translation(offsetX, offsetY), order);
}

Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order) {
  return ComposeMatrix(matrix, Rotation(angle), order);
}

Status GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode) {
  GraphicsObject* context = FindGraphics(graphics);
  // The range test relies on the modes being consecutive values, and it also rejects the negative
  // InterpolationModeInvalid.
  if (context == nullptr || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
    return InvalidParameter;
  context->interpolation = mode;
  return Ok;
}

Status GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr || mode == nullptr) return InvalidParameter;
  *mode = context->interpolation;
  return Ok;
}

Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  context->smoothing = mode;
  return Ok;
}

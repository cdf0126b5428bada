// Drawing contexts on bitmaps and their world transforms. The transform is kept in single
// precision as GDI+ keeps it; each call composes in double precision and stores the result, and
// also keeps the translation exactly, its whole pixels apart, for text drawn band by band.
#include <atomic>
#include <cmath>
#include <new>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"

namespace qel::gdiplus {
namespace {
std::atomic<std::size_t> contexts_made{0};
}
std::size_t GraphicsContextsMadeCount() { return contexts_made.load(); }
}  // namespace qel::gdiplus

using namespace qel::gdiplus;

namespace {

// Moves the whole pixels of the rest of the translation into the shift; the rest stays in [-0.5, 0.5]
// (the subtraction of a nearby whole number is exact).
void TakeWholePixels(double& rest, double& shift) {
  if (!std::isfinite(rest) || std::fabs(rest) > 0x1p52) return;
  const double whole = std::nearbyint(rest);
  rest -= whole;
  shift += whole;
}

Status Compose(GpGraphics* graphics, const AffineMatrixD& operation, MatrixOrder order) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr) return InvalidParameter;
  if (order != MatrixOrderPrepend && order != MatrixOrderAppend) return InvalidParameter;
  AffineMatrixD rest = context->worldRest;
  double shiftX = context->worldShiftX, shiftY = context->worldShiftY;
  AffineMatrixD composed;
  if (order == MatrixOrderPrepend) {
    // Acts on a point before the transform in place: the shift, applied last, stays as it is.
    composed = Multiply(operation, rest);
  } else {
    // Acts after it: the shift goes through the operation's linear part too, and stays whole only
    // when that part is the identity.
    composed = Multiply(rest, operation);
    if (operation.m11 != 1 || operation.m12 != 0 || operation.m21 != 0 || operation.m22 != 1) {
      composed.dx += shiftX * operation.m11 + shiftY * operation.m21;
      composed.dy += shiftX * operation.m12 + shiftY * operation.m22;
      shiftX = shiftY = 0;
    }
  }
  // The linear part is kept in single precision, as GDI+ keeps it.
  const AffineMatrix single = ToFloat(composed);
  composed.m11 = single.m11, composed.m12 = single.m12, composed.m21 = single.m21, composed.m22 = single.m22;
  TakeWholePixels(composed.dx, shiftX);
  TakeWholePixels(composed.dy, shiftY);
  context->worldRest = composed;
  context->worldShiftX = shiftX;
  context->worldShiftY = shiftY;
  AffineMatrixD full = composed;
  full.dx += shiftX;
  full.dy += shiftY;
  context->world = ToFloat(full);
  return Ok;
}

}  // namespace

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (!IsStarted()) return GdiplusNotInitialized;
  BitmapObject* bitmap = FindBitmap(image);
  if (bitmap == nullptr) return InvalidParameter;
  // The context draws into the rows: shared rows are copied first.
  const Status owned = MakeMemoryOwn(*bitmap);
  if (owned != Ok) return owned;
  try {
    auto context = std::make_unique<GraphicsObject>();
    context->target = bitmap;
    *graphics = AdoptGraphics(std::move(context));
    contexts_made.fetch_add(1);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) { return DisposeGraphics(graphics) ? Ok : InvalidParameter; }

Status GdipGetVisibleClipBounds(GpGraphics* graphics, RectF* bounds) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr || bounds == nullptr || context->target == nullptr) return InvalidParameter;
  AffineMatrixD inverse;
  if (!Invert(ToDouble(context->world), inverse)) return InvalidParameter;
  // The bitmap's corners taken back into world units.
  const double width = context->target->width, height = context->target->height;
  double left = 0, top = 0, right = 0, bottom = 0;
  for (int corner = 0; corner < 4; ++corner) {
    double x = 0, y = 0;
    Apply(inverse, (corner & 1) ? width : 0, (corner & 2) ? height : 0, x, y);
    if (corner == 0 || x < left) left = x;
    if (corner == 0 || x > right) right = x;
    if (corner == 0 || y < top) top = y;
    if (corner == 0 || y > bottom) bottom = y;
  }
  *bounds = RectF{static_cast<REAL>(left), static_cast<REAL>(top), static_cast<REAL>(right - left),
                  static_cast<REAL>(bottom - top)};
  return Ok;
}

Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order) {
  return Compose(graphics, Translation(dx, dy), order);
}

Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order) {
  return Compose(graphics, Rotation(angle), order);
}

Status GdipResetWorldTransform(GpGraphics* graphics) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr) return InvalidParameter;
  context->world = AffineMatrix{};
  context->worldRest = AffineMatrixD{};
  context->worldShiftX = context->worldShiftY = 0;
  return Ok;
}

Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  GraphicsObject* context = FindGraphics(graphics);
  MatrixObject* object = FindMatrix(matrix);
  if (context == nullptr || object == nullptr) return InvalidParameter;
  object->matrix = context->world;
  object->exactWorld = MatrixObject::ExactWorld{context->world, context->worldRest, context->worldShiftX,
                                                context->worldShiftY};
  return Ok;
}

Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  GraphicsObject* context = FindGraphics(graphics);
  const MatrixObject* object = FindMatrix(matrix);
  if (context == nullptr || object == nullptr) return InvalidParameter;
  context->world = object->matrix;
  const AffineMatrix& m = object->matrix;
  const auto& exact = object->exactWorld;
  if (exact && exact->taken.m11 == m.m11 && exact->taken.m12 == m.m12 && exact->taken.m21 == m.m21 &&
      exact->taken.m22 == m.m22 && exact->taken.dx == m.dx && exact->taken.dy == m.dy) {
    context->worldRest = exact->rest;
    context->worldShiftX = exact->shiftX;
    context->worldShiftY = exact->shiftY;
    return Ok;
  }
  context->worldRest = AffineMatrixD{m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
  context->worldShiftX = context->worldShiftY = 0;
  TakeWholePixels(context->worldRest.dx, context->worldShiftX);
  TakeWholePixels(context->worldRest.dy, context->worldShiftY);
  return Ok;
}

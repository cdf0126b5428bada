// Drawing contexts on bitmaps and their world transforms. The transform is kept in single
// precision as GDI+ keeps it; each call composes in double precision and stores the result.
#include <atomic>
#include <new>

#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {
namespace {
std::atomic<std::size_t> contexts_made{0};
}
std::size_t GraphicsContextsMadeCount() { return contexts_made.load(); }
}  // namespace qel::gdiplus

using namespace qel::gdiplus;

namespace {

Status Compose(GpGraphics* graphics, const AffineMatrixD& operation, MatrixOrder order) {
  GraphicsObject* context = FindGraphics(graphics);
  if (context == nullptr) return InvalidParameter;
  if (order != MatrixOrderPrepend && order != MatrixOrderAppend) return InvalidParameter;
  const AffineMatrixD world = ToDouble(context->world);
  // Prepended operations act on a point before the transform in place; appended ones after it.
  context->world = ToFloat(order == MatrixOrderPrepend ? Multiply(operation, world) : Multiply(world, operation));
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

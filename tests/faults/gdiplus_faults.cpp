// The GDI+ side of the fault library: it stands in front of the flat API that the module calls
// (the platform library's exported functions) and, while a plan is armed, makes the n-th call of
// one kind answer a chosen status without reaching GDI+, as the platform may answer under pressure:
// a bitmap made from rows, a file decoded, an image drawn, a string drawn, a path filled.
#include <dlfcn.h>

#include <mutex>

#include "fault_library.h"
#include "host/gdiplus/gdiplus.h"

#define QEL_INTERPOSED __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
faults::GdiplusPlan g_plan;
bool g_armed = false;
long g_counted = 0;
long g_fired = 0;

// Counts a call of kind on an image of width x height (0 x 0: of any size) and says whether it fails.
bool CallFails(faults::GdiplusCall kind, INT width, INT height) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_armed || g_plan.call != kind) return false;
  if (g_plan.width != 0 && (width != g_plan.width || height != g_plan.height)) return false;
  ++g_counted;
  if (g_counted < g_plan.target || (g_counted > g_plan.target && !g_plan.onwards)) return false;
  ++g_fired;
  return true;
}

Status PlannedStatus() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<Status>(g_plan.status);
}

// The function that follows this library, by its linkage name.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace faults {

void ArmGdiplus(const GdiplusPlan& plan) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_plan = plan;
  g_armed = true;
  g_counted = g_fired = 0;
}

void DisarmGdiplus(long& counted, long& fired) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_armed = false;
  counted = g_counted;
  fired = g_fired;
}

}  // namespace faults

QEL_INTERPOSED Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                                GpBitmap** bitmap) {
  using Function = Status (*)(INT, INT, INT, PixelFormat, BYTE*, GpBitmap**);
  static const auto next = Next<Function>("_Z25GdipCreateBitmapFromScan0iiiiPhPP8GpBitmap");
  if (CallFails(faults::GdiplusCall::kMakeBitmap, width, height)) return PlannedStatus();
  return next(width, height, stride, format, scan0, bitmap);
}

QEL_INTERPOSED Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
  using Function = Status (*)(const WCHAR*, GpBitmap**);
  static const auto next = Next<Function>("_Z24GdipCreateBitmapFromFilePKDsPP8GpBitmap");
  if (CallFails(faults::GdiplusCall::kDecodeFile, 0, 0)) return PlannedStatus();
  return next(path, bitmap);
}

QEL_INTERPOSED Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                     const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
  using Function = Status (*)(GpGraphics*, const WCHAR*, INT, const GpFont*, const RectF*, const GpStringFormat*,
                              const GpBrush*);
  static const auto next = Next<Function>("_Z14GdipDrawStringP10GpGraphicsPKDsiPK6GpFontPK5RectFPK14GpStringFormatPK7GpBrush");
  if (CallFails(faults::GdiplusCall::kDrawString, 0, 0)) return PlannedStatus();
  return next(graphics, text, length, font, layoutRect, format, brush);
}

QEL_INTERPOSED Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  using Function = Status (*)(GpGraphics*, GpBrush*, GpPath*);
  static const auto next = Next<Function>("_Z12GdipFillPathP10GpGraphicsP7GpBrushP6GpPath");
  if (CallFails(faults::GdiplusCall::kFillPath, 0, 0)) return PlannedStatus();
  return next(graphics, brush, path);
}

QEL_INTERPOSED Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL destinationX,
                                            REAL destinationY, REAL destinationWidth, REAL destinationHeight,
                                            REAL sourceX, REAL sourceY, REAL sourceWidth, REAL sourceHeight,
                                            Unit sourceUnit, const GpImageAttributes* attributes,
                                            DrawImageAbort callback, void* callbackData) {
  using Function = Status (*)(GpGraphics*, GpImage*, REAL, REAL, REAL, REAL, REAL, REAL, REAL, REAL, Unit,
                              const GpImageAttributes*, DrawImageAbort, void*);
  static const auto next =
      Next<Function>("_Z21GdipDrawImageRectRectP10GpGraphicsP7GpImageffffffff4UnitPK17GpImageAttributesPFiPvES7_");
  if (CallFails(faults::GdiplusCall::kDrawImage, static_cast<INT>(sourceWidth), static_cast<INT>(sourceHeight)))
    return PlannedStatus();
  return next(graphics, image, destinationX, destinationY, destinationWidth, destinationHeight, sourceX, sourceY,
              sourceWidth, sourceHeight, sourceUnit, attributes, callback, callbackData);
}

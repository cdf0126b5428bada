// A device context, then one letter drawn through GDI+ in the generic sans-serif face on a small
// bitmap: what a render first asks of the platform. The host's GDI+ stays started, so what GDI+
// builds on the way (its installed font collection) stays with the process.
#include "engine-windows/system_drawing_setup.h"

#include <memory>

#include "engine-windows/host_gdiplus.h"
#include "host/windows/platform.h"

namespace qel::engine {
namespace {

template <typename Object, auto Release>
struct Releaser {
  void operator()(Object* object) const { Release(object); }
};
template <typename Object, auto Release>
using Owned = std::unique_ptr<Object, Releaser<Object, Release>>;

GpStatus DisposeBitmap(GpBitmap* bitmap) { return GdipDisposeImage(bitmap); }

void DrawOneLetter() {
  GpFontFamily* generic = nullptr;
  if (GdipGetGenericFontFamilySansSerif(&generic) != Ok) return;
  Owned<GpFontFamily, GdipDeleteFontFamily> family(generic);
  GpFont* createdFont = nullptr;
  if (GdipCreateFont(family.get(), 12.0f, FontStyleRegular, UnitPixel, &createdFont) != Ok) return;
  Owned<GpFont, GdipDeleteFont> font(createdFont);
  GpBitmap* createdBitmap = nullptr;
  if (GdipCreateBitmapFromScan0(16, 16, 0, PixelFormat24bppRGB, nullptr, &createdBitmap) != Ok) return;
  Owned<GpBitmap, DisposeBitmap> bitmap(createdBitmap);
  GpGraphics* createdGraphics = nullptr;
  if (GdipGetImageGraphicsContext(bitmap.get(), &createdGraphics) != Ok) return;
  Owned<GpGraphics, GdipDeleteGraphics> graphics(createdGraphics);
  GpSolidFill* createdBrush = nullptr;
  if (GdipCreateSolidFill(0xFF000000u, &createdBrush) != Ok) return;
  Owned<GpSolidFill, GdipDeleteBrush> brush(createdBrush);
  const RectF box{0.0f, 0.0f, 16.0f, 16.0f};
  GdipDrawString(graphics.get(), L"a", 1, font.get(), &box, nullptr, brush.get());
}

}  // namespace

void SetUpSystemDrawing() {
  static const bool done = [] {
    if (HDC context = CreateCompatibleDC(nullptr)) DeleteDC(context);
    if (StartHostGdiplus()) DrawOneLetter();
    return true;
  }();
  (void)done;
}

}  // namespace qel::engine

// The cost of the text alone on a 48-megapixel page (6000 x 8000, 24-bit): one GdipDrawString of a
// turned "CONFIDENTIAL" over the whole page, against the same page drawn in 256-row bands (one band
// bitmap, drawn again for each band with the world moved up by the band's top row, as the band
// renderer draws), with GDI+ started for the page. No page is copied: only the text is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/kept_gdiplus.h"
#include "host/gdiplus/gdiplus.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 8000;
constexpr int kBandRows = 256;

// The text, its font and brush; the world turns it about the page's centre.
struct Text {
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  GpSolidFill* brush = nullptr;
  std::u16string text = u"CONFIDENTIAL";

  explicit Text(float em) {
    GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family);
    GdipCreateFont(family, em, FontStyleBold, UnitPixel, &font);
    GdipCreateSolidFill(0x59FFFFFF, &brush);
  }
  ~Text() {
    GdipDeleteBrush(brush);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Draws the text on bitmap, whose row 0 is page row top.
  bool Draw(GpBitmap* bitmap, int top) const {
    GpGraphics* graphics = nullptr;
    if (GdipGetImageGraphicsContext(bitmap, &graphics) != Ok) return false;
    if (top != 0) GdipTranslateWorldTransform(graphics, 0, static_cast<REAL>(-top), MatrixOrderPrepend);
    GdipTranslateWorldTransform(graphics, kWidth / 2.0f, kHeight / 2.0f, MatrixOrderPrepend);
    GdipRotateWorldTransform(graphics, -45, MatrixOrderPrepend);
    const RectF origin{-2600, -400, 0, 0};
    const bool drawn = GdipDrawString(graphics, text.c_str(), -1, font, &origin, nullptr, brush) == Ok;
    GdipDeleteGraphics(graphics);
    return drawn;
  }
};

// Rows of pixels that outlive GDI+'s start-ups: a bitmap is made on them for each page.
struct Rows {
  std::vector<std::uint8_t> bytes;
  int height;
  explicit Rows(int rows) : bytes(static_cast<std::size_t>(kWidth) * 3 * rows, 0x80), height(rows) {}
  GpBitmap* Bitmap() {
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(kWidth, height, kWidth * 3, PixelFormat24bppRGB, bytes.data(), &bitmap);
    return bitmap;
  }
};

// GDI+ is started for each page and shut down after it, so that nothing is kept from one page to
// the next. The page is drawn in bands of bandRows rows on one band bitmap; a band of the page's
// height draws it whole.
void DrawInBandsOf(benchmark::State& state, int bandRows) {
  Rows band(bandRows);
  for (auto _ : state) {
    const qel::engine::KeptGdiplus forThePage;
    const Text text(static_cast<float>(state.range(0)));
    GpBitmap* bitmap = band.Bitmap();
    for (int top = 0; top < kHeight; top += bandRows) {
      if (!text.Draw(bitmap, top)) state.SkipWithError("draw failed");
    }
    GdipDisposeImage(bitmap);
  }
}

void WholePage(benchmark::State& state) { DrawInBandsOf(state, kHeight); }
void InBands(benchmark::State& state) { DrawInBandsOf(state, kBandRows); }

}  // namespace

// Ems of 200 pixels (the comparison with other tools) and 1000 (a text across the page).
BENCHMARK(WholePage)->Name("BM_TextAloneWholePage")->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InBands)->Name("BM_TextAloneIn256RowBands")->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

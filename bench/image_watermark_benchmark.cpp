// The cost of the image watermark on a 48-megapixel page (6000 x 8000, 24-bit): RenderWatermark
// with a 600 x 300 logo with alpha from a PNG file and from a bitmap, in direct mode and in spooled
// mode (bands about 1/16 of the page), beside the same render without a watermark, and the bitmap
// logo turned by 30 degrees. The GDI+ image drawing alone is measured too, at a whole-pixel and at a
// half-pixel offset, and turned under the bilinear and the high-quality bicubic modes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/codecs/common/image_encoders.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"
#include "include/WatermarkSettings.h"
#include "render/RenderWatermark.h"

namespace {

// Two drivers do the measuring. Render sends one shared page through RenderWatermark, with the
// kind of mark, the spooling and the turn as parameters, while DrawImage builds its own GDI+
// objects and times a single drawing call. The page, the logo file and the logo bitmaps are made
// on first use, ahead of the timed loop, and kept for later benchmarks. Spooled runs depend on a
// global memory limit, which has to be set after the buffers exist and put back afterwards. The
// BM_ functions only fix parameters for the registrations at the end.
constexpr unsigned kWidth = 6000;
constexpr unsigned kHeight = 8000;
constexpr unsigned kStride = kWidth * 3;
constexpr std::size_t kPageBytes = std::size_t{kStride} * kHeight;
constexpr unsigned kLogoWidth = 600;
constexpr unsigned kLogoHeight = 300;

const BitmapBuffer& SourcePage() {
  static const std::unique_ptr<BitmapBuffer> page = [] {
    auto created = std::make_unique<BitmapBuffer>(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
    unsigned char* rows = created->Lock(0, kHeight);
    // The cast keeps bits 24 to 31 of the product, which gives scattered but repeatable bytes: i =
    // 1 gives 158, i = 2 gives 60.
    for (std::size_t i = 0; i < kPageBytes; ++i) rows[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    created->Unlock(rows);
    return created;
  }();
  return *page;
}

// A logo of coloured bands in an ellipse whose alpha falls off toward the rim, as blue, green, red,
// alpha rows.
std::vector<std::uint8_t> LogoPixels(unsigned width, unsigned height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // Pixel centres are mapped to -1 to 1 on both axes, so radius 1 is the ellipse that touches
      // the four edges. With width 600, x = 0 gives about -0.998 and x = 299 about -0.002.
      const double dx = (x + 0.5) / width * 2 - 1, dy = (y + 0.5) / height * 2 - 1;
      const double radius = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* pixel = &pixels[(std::size_t{y} * width + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
      // Green alternates in a checkerboard of 40-pixel squares: (40, 0) has the sum 1 and gets
      // 230, (40, 40) has the sum 2 and gets 30.
      pixel[1] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 230 : 30);
      pixel[2] = static_cast<std::uint8_t>(y * 255 / height);
      // Corners lie beyond radius 1, where the formula turns negative and the cast would wrap,
      // hence the explicit 0. At radius 0.5 the alpha is 255 * 0.75 = 191.25, rounded to 191.
      pixel[3] = static_cast<std::uint8_t>(radius >= 1 ? 0 : std::lround(255 * (1 - radius * radius)));
    }
  }
  return pixels;
}

// The logo as a PNG file in the temporary directory, written once.
const std::string& LogoFile() {
  static const std::string path = [] {
    // The process id keeps runs at the same time from overwriting or removing each other's file.
    const std::string file = "/tmp/qel_bench_logo_" + std::to_string(::getpid()) + ".png";
    const std::vector<std::uint8_t> pixels = LogoPixels(kLogoWidth, kLogoHeight);
    const qel::codecs::ImageView view{pixels.data(), kLogoWidth, kLogoHeight, std::size_t{kLogoWidth} * 4,
                                      qel::codecs::PixelLayout::Bgra32};
    if (qel::codecs::EncodeToPath(view, nullptr, qel::codecs::EncodeOptions{}, file) != qel::codecs::EncodeStatus::Ok) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
    }
    return file;
  }();
  // Registered once the path exists, so that it runs before the path is destroyed.
  static const bool removedAtExit = std::atexit([] { std::remove(LogoFile().c_str()); }) == 0;
  (void)removedAtExit;
  return path;
}

// The logo as a script's 32-bit bitmap with alpha.
const BitmapBuffer& LogoBitmap() {
  static const std::unique_ptr<BitmapBuffer> logo = [] {
    auto created = std::make_unique<BitmapBuffer>(kLogoWidth, kLogoHeight, kLogoWidth * 4, Bgra32, 96, 0, nullptr, false);
    const std::vector<std::uint8_t> pixels = LogoPixels(kLogoWidth, kLogoHeight);
    unsigned char* rows = created->Lock(0, kLogoHeight);
    // One copy is enough because the bitmap's stride, 600 * 4 = 2400, is exactly one row of
    // LogoPixels without padding.
    std::copy(pixels.begin(), pixels.end(), rows);
    created->Unlock(rows);
    return created;
  }();
  return *logo;
}

// An opaque 24-bit bitmap of the logo's size: the 24-bit drawing path with a constant alpha.
const BitmapBuffer& OpaqueBitmap() {
  static const std::unique_ptr<BitmapBuffer> mark = [] {
    auto created = std::make_unique<BitmapBuffer>(kLogoWidth, kLogoHeight, kLogoWidth * 3, Bgr24, 96, 0, nullptr, false);
    unsigned char* rows = created->Lock(0, kLogoHeight);
    for (std::size_t i = 0; i < std::size_t{kLogoWidth} * 3 * kLogoHeight; ++i) rows[i] = static_cast<unsigned char>(i * 7);
    created->Unlock(rows);
    return created;
  }();
  return *mark;
}

// Selects how Render hands over the mark: File goes in through settings.imagePath, the two bitmap
// kinds through RenderWatermark's last argument, and None leaves both unset.
enum class Mark { None, File, AlphaBitmap, OpaqueBitmap };

// Times RenderWatermark into one destination that is reused by every iteration, so allocating it
// is not measured. An imageAngle of 0 leaves the mark unturned.
void Render(benchmark::State& state, Mark mark, bool spooled, double imageAngle = 0) {
  const BitmapBuffer source(&SourcePage());
  WatermarkSettings settings;
  settings.alpha = 0.5;
  settings.placement.imageAngle = imageAngle;
  const BitmapBuffer* watermark = nullptr;
  // Both calls return the same static string, so the iterators form a valid range. Widening char
  // by char is enough because the path is plain ASCII.
  if (mark == Mark::File) settings.imagePath = std::u16string(LogoFile().begin(), LogoFile().end());
  if (mark == Mark::AlphaBitmap) watermark = &LogoBitmap();
  if (mark == Mark::OpaqueBitmap) watermark = &OpaqueBitmap();
  BitmapBuffer destination(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
  if (spooled) {
    // Rows written once are charged already: the budget then bounds the band and its trial block.
    destination.Unlock(destination.Lock(0, kHeight));
    // Read after source, mark and destination exist, so that what they are charged is part of the
    // base. The allowance is 18,000,000 + 2,250,000 bytes: a band of 1/16 page is 9,000,000, so a
    // band and an equal trial block fit with a little to spare.
    qel::memory::SetLimit(qel::memory::InUse() + kPageBytes / 8 + kPageBytes / 64);
  }
  // The counts keep running across benchmarks, so only the difference from these starting values
  // belongs to this one.
  const std::size_t contexts = qel::gdiplus::GraphicsContextsMadeCount();
  const std::size_t decodes = qel::gdiplus::FileDecodeCount();
  for (auto _ : state) {
    if (!RenderWatermark(&destination, &source, &settings, watermark)) {
      // SkipWithError only records the failure; the break is what ends the loop, and it still
      // leads to the limit being reset below.
      state.SkipWithError("render failed");
      break;
    }
  }
  // Done in direct mode too, where it changes nothing; without it a spooled run's budget would
  // stay in force for the benchmarks after it.
  qel::memory::SetLimit(0);
  const double renders = static_cast<double>(state.iterations());
  // Averages per render: 170 contexts over 10 renders would show as 17 bands.
  state.counters["bands"] = static_cast<double>(qel::gdiplus::GraphicsContextsMadeCount() - contexts) / renders;
  state.counters["decodes"] = static_cast<double>(qel::gdiplus::FileDecodeCount() - decodes) / renders;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}

// Each mark runs direct and spooled. The None result of the same mode is the base to subtract for
// the cost of the mark itself.
void BM_RenderNoWatermarkDirect(benchmark::State& state) { Render(state, Mark::None, false); }
void BM_RenderNoWatermarkSpooled(benchmark::State& state) { Render(state, Mark::None, true); }
void BM_RenderFileLogoDirect(benchmark::State& state) { Render(state, Mark::File, false); }
void BM_RenderFileLogoSpooled(benchmark::State& state) { Render(state, Mark::File, true); }
void BM_RenderBitmapLogoDirect(benchmark::State& state) { Render(state, Mark::AlphaBitmap, false); }
void BM_RenderBitmapLogoSpooled(benchmark::State& state) { Render(state, Mark::AlphaBitmap, true); }
void BM_RenderOpaqueBitmapDirect(benchmark::State& state) { Render(state, Mark::OpaqueBitmap, false); }
void BM_RenderOpaqueBitmapSpooled(benchmark::State& state) { Render(state, Mark::OpaqueBitmap, true); }
void BM_RenderTurnedLogoDirect(benchmark::State& state) { Render(state, Mark::AlphaBitmap, false, 30); }
void BM_RenderTurnedLogoSpooled(benchmark::State& state) { Render(state, Mark::AlphaBitmap, true, 30); }

// GdipDrawImageRectRect alone: the 600 x 300 image blended at alpha 0.5 onto a 24-bit bitmap; turned
// by degrees about the bitmap's centre in the interpolation mode when degrees is not 0.
void DrawImage(benchmark::State& state, PixelFormat imageFormat, float offset, float degrees = 0,
               InterpolationMode mode = InterpolationModeBilinear) {
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  if (GdiplusStartup(&token, &input, nullptr) != Ok) {
    state.SkipWithError("no GDI+");
    return;
  }
  GpBitmap* target = nullptr;
  GpBitmap* image = nullptr;
  GpGraphics* graphics = nullptr;
  GpImageAttributes* attributes = nullptr;
  // With stride 0 and no pixel pointer GDI+ allocates the pixels itself and frees them with the
  // bitmap.
  GdipCreateBitmapFromScan0(1000, 1000, 0, PixelFormat24bppRGB, nullptr, &target);
  GdipCreateBitmapFromScan0(kLogoWidth, kLogoHeight, 0, imageFormat, nullptr, &image);
  BitmapData data{};
  // Locked as 32-bit ARGB whatever imageFormat is, since that matches the byte order of
  // LogoPixels. For a 24-bit image GDI+ converts at the unlock and the alpha is dropped.
  GdipBitmapLockBits(image, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data);
  const std::vector<std::uint8_t> pixels = LogoPixels(kLogoWidth, kLogoHeight);
  for (unsigned y = 0; y < kLogoHeight; ++y) {
    // Copied row by row because GDI+ chooses data.Stride, which need not equal the 2400 bytes of a
    // source row.
    std::copy_n(pixels.begin() + std::ptrdiff_t{y} * kLogoWidth * 4, kLogoWidth * 4,
                static_cast<std::uint8_t*>(data.Scan0) + std::ptrdiff_t{y} * data.Stride);
  }
  // Must come before any drawing: the unlock is what commits the written pixels to the image, and
  // data.Scan0 is not valid after it.
  GdipBitmapUnlockBits(image, &data);
  GdipGetImageGraphicsContext(target, &graphics);
  GdipCreateImageAttributes(&attributes);
  ColorMatrix matrix{};
  for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
  // The rest is the identity matrix, so colours stay as they are and only alpha is halved: 200
  // becomes 100.
  matrix.m[3][3] = 0.5f;
  GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &matrix, nullptr, ColorMatrixFlagsDefault);
  // Centres the image on the target: (1000 - 600) / 2 = 200 and (1000 - 300) / 2 = 350.
  float left = 200, top = 350;
  if (degrees != 0) {
    GdipSetInterpolationMode(graphics, mode);
    // With prepended transforms the last one added acts first: the image, centred on the origin by
    // left and top below, is turned and then moved to (500, 500). Swapping the two calls would
    // swing it round the target's corner. At 30 degrees it reaches about 335 pixels sideways and
    // 280 up and down, so nothing is clipped.
    GdipTranslateWorldTransform(graphics, 500, 500, MatrixOrderPrepend);
    GdipRotateWorldTransform(graphics, degrees, MatrixOrderPrepend);
    left = -0.5f * kLogoWidth, top = -0.5f * kLogoHeight;
  }
  for (auto _ : state) {
    // Source and destination sizes are equal, so nothing is scaled and only offset or rotation
    // calls for interpolation. The target is not cleared, so each draw blends over the one before.
    if (GdipDrawImageRectRect(graphics, image, left + offset, top + offset, kLogoWidth, kLogoHeight, 0, 0, kLogoWidth,
                              kLogoHeight, UnitPixel, attributes, nullptr, nullptr) != Ok) {
      state.SkipWithError("draw failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLogoWidth * kLogoHeight);
  // The graphics object goes before the bitmap it draws on, and all GDI+ objects go before the
  // shutdown.
  GdipDisposeImageAttributes(attributes);
  GdipDeleteGraphics(graphics);
  GdipDisposeImage(image);
  GdipDisposeImage(target);
  GdiplusShutdown(token);
}

// The unturned cases leave the graphics object's default interpolation mode in place, as DrawImage
// sets the mode only for a turn.
void BM_DrawImage24WholePixel(benchmark::State& state) { DrawImage(state, PixelFormat24bppRGB, 0); }
void BM_DrawImageArgbWholePixel(benchmark::State& state) { DrawImage(state, PixelFormat32bppARGB, 0); }
void BM_DrawImage24HalfPixel(benchmark::State& state) { DrawImage(state, PixelFormat24bppRGB, 0.5f); }
void BM_DrawImageArgbHalfPixel(benchmark::State& state) { DrawImage(state, PixelFormat32bppARGB, 0.5f); }
void BM_DrawImageArgbTurnedBilinear(benchmark::State& state) {
  DrawImage(state, PixelFormat32bppARGB, 0, 30, InterpolationModeBilinear);
}
void BM_DrawImageArgbTurnedBicubic(benchmark::State& state) {
  DrawImage(state, PixelFormat32bppARGB, 0, 30, InterpolationModeHighQualityBicubic);
}

}  // namespace

// UseRealTime makes wall time decide the number of iterations and the byte rate.
BENCHMARK(BM_RenderNoWatermarkDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFileLogoDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBitmapLogoDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOpaqueBitmapDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderNoWatermarkSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFileLogoSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBitmapLogoSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOpaqueBitmapSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderTurnedLogoDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderTurnedLogoSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime these go by the calling thread's CPU time, in microseconds as they draw one
// small image.
BENCHMARK(BM_DrawImage24WholePixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImageArgbWholePixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImage24HalfPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImageArgbHalfPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImageArgbTurnedBilinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImageArgbTurnedBicubic)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

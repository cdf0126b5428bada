// What a batch pays for each file beside decoding and encoding it: one Watermark call (a turned text
// and a watermark image file, as the command draws them) on a 1200 x 800 page. "EachFileAlone"
// starts GDI+ afresh in every call, as a process per file has it: the image file is decoded and
// the text laid out every time. "InAWorker" keeps GDI+ started around the calls, as the command's
// workers do, so both are done once and each call pays only for drawing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/bitmap/GlobalBitmap.h"
#include "host/codecs/common/image_encoders.h"
#include "host/gdiplus/gdiplus.h"
#include "host/qalog/CommonLogger.h"
#include "include/LBitmap.h"
#include "plugin/Watermark.h"
#include "watermark_lua_state.h"

namespace {

constexpr unsigned kWidth = 1200;
constexpr unsigned kHeight = 800;
constexpr unsigned kStride = kWidth * 3;

// A 600 x 300 logo with soft edges, written once for the run.
const std::string& LogoPath() {
  static const std::string path = [] {
    const unsigned width = 600, height = 300;
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        std::uint8_t* pixel = &pixels[(std::size_t{y} * width + x) * 4];
        const double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
        const double inside = 1 - std::sqrt(dx * dx + dy * dy);
        pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
        pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
        pixel[2] = 200;
        pixel[3] = static_cast<std::uint8_t>(inside <= 0 ? 0 : inside >= 0.2 ? 255 : inside * 5 * 255);
      }
    }
    const std::string file = "/tmp/qel-batch-startup-logo-" + std::to_string(getpid()) + ".png";
    qel::codecs::ImageView view{pixels.data(), width, height, std::size_t{width} * 4, qel::codecs::PixelLayout::Bgra32};
    qel::codecs::EncodeOptions options;
    options.format = qel::codecs::FileFormat::Png;
    if (qel::codecs::EncodeToPath(view, nullptr, options, file) != qel::codecs::EncodeStatus::Ok) std::abort();
    std::atexit([] { unlink(LogoPath().c_str()); });
    return file;
  }();
  return path;
}

BitmapBuffer& SmallPage() {
  static BitmapBuffer* page = [] {
    auto* created = new BitmapBuffer(kWidth, kHeight, kStride, Bgr24, 72, 0, nullptr, false);
    unsigned char* rows = created->Lock(0, kHeight);
    for (std::size_t i = 0; i < std::size_t{kStride} * kHeight; ++i)
      rows[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    created->Unlock(rows);
    return created;
  }();
  return *page;
}

void SmallPageCall(benchmark::State& state, bool keepGdiplus) {
  lua_State* L = benchsupport::NewWatermarkState(SmallPage());
  lua_pushstring(L, LogoPath().c_str());
  lua_setglobal(L, "logo");
  const int chunk = benchsupport::LoadWatermarkCall(
      state, L, "Watermark({'IM', page}, {'SW', 'CONFIDENTIAL'}, {'SF', 'DejaVu Sans'}, {'SZ', 32}, {'FS', 1}, "
                "{'NC', 0xFFFFFF}, {'AS', 2}, {'AV', -45}, {'AL', 0.35}, {'WF', logo})");
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  if (keepGdiplus && GdiplusStartup(&token, &input, nullptr) != Ok) state.SkipWithError("GdiplusStartup");
  benchsupport::RunEachIteration(state, L, chunk);
  if (token != 0) GdiplusShutdown(token);
  lua_close(L);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SmallPageCallEachFileAlone(benchmark::State& state) { SmallPageCall(state, false); }
void BM_SmallPageCallInAWorker(benchmark::State& state) { SmallPageCall(state, true); }

}  // namespace

BENCHMARK(BM_SmallPageCallEachFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallPageCallInAWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

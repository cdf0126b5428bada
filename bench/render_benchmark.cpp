// The cost of rendering a 48-megapixel page (6000 x 8000, 24-bit) beside two floors measured in the
// same run: a memcpy of the page between warm buffers, and a memcpy into freshly allocated memory.
// RenderWatermark runs in direct mode (on the destination's own rows, and through a band bitmap
// where the destination's stride does not allow that) and in banded modes (bands about 1/16 of the
// page into a written destination; quarter bands into a fresh one, the last through the spool),
// and the whole Watermark call runs from a Lua state as a script would make it. A turned text is
// drawn on the page whole and in 256-row bands of it, one call a band, as the command's streaming
// path draws.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <lua.hpp>

#include "engine/images/kept_gdiplus.h"
#include "host/bitmap/BitmapBuffer.h"
#include "host/qalog/CommonLogger.h"
#include "host/bitmap/GlobalBitmap.h"
#include "host/gdiplus/gdiplus.h"
#include "host/win/memory_budget.h"
#include "include/LBitmap.h"
#include "include/WatermarkSettings.h"
#include "plugin/Utf8ToWide.h"
#include "plugin/Watermark.h"
#include "render/RenderWatermark.h"
#include "watermark_lua_state.h"

namespace {

constexpr unsigned kWidth = 6000;
constexpr unsigned kHeight = 8000;
constexpr unsigned kStride = kWidth * 3;
constexpr std::size_t kPageBytes = std::size_t{kStride} * kHeight;

void FillPage(BitmapBuffer& page) {
  unsigned char* rows = page.Lock(0, kHeight);
  for (std::size_t i = 0; i < kPageBytes; ++i) rows[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  page.Unlock(rows);
}

BitmapBuffer& SourcePage() {
  static BitmapBuffer* page = [] {
    auto* created = new BitmapBuffer(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
    FillPage(*created);
    return created;
  }();
  return *page;
}

void SetPageCounters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}

void BM_MemcpyWarm(benchmark::State& state) {
  std::vector<unsigned char> from(kPageBytes, 1), to(kPageBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetPageCounters(state);
}

void BM_MemcpyFresh(benchmark::State& state) {
  std::vector<unsigned char> from(kPageBytes, 1);
  for (auto _ : state) {
    auto* to = static_cast<unsigned char*>(std::malloc(kPageBytes));
    std::memcpy(to, from.data(), kPageBytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    std::free(to);
  }
  SetPageCounters(state);
}

// The fresh copy again, into a mapping advised for transparent huge pages: fewer, larger faults.
void BM_MemcpyFreshHugePages(benchmark::State& state) {
  std::vector<unsigned char> from(kPageBytes, 1);
  for (auto _ : state) {
    void* to = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    madvise(to, kPageBytes, MADV_HUGEPAGE);
    std::memcpy(to, from.data(), kPageBytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    munmap(to, kPageBytes);
  }
  SetPageCounters(state);
}

// What reusing a page-sized block instead of mapping a fresh one would cost when the block must
// come zeroed, as GDI+ band memory does: one pass over warm memory.
void BM_ZeroWarm(benchmark::State& state) {
  std::vector<unsigned char> block(kPageBytes, 1);
  for (auto _ : state) {
    std::memset(block.data(), 0, kPageBytes);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  SetPageCounters(state);
}

// The file part of spooled mode alone: every row written to a temporary file and read back, one
// row per call through the C stream.
void BM_SpoolRoundTrip(benchmark::State& state) {
  std::vector<unsigned char> page(kPageBytes, 3), back(kPageBytes);
  for (auto _ : state) {
    FILE* file = std::tmpfile();
    for (unsigned row = 0; row < kHeight; ++row) std::fwrite(page.data() + std::size_t{row} * kStride, kStride, 1, file);
    std::fseek(file, 0, SEEK_SET);
    for (unsigned row = 0; row < kHeight; ++row) {
      if (std::fread(back.data() + std::size_t{row} * kStride, kStride, 1, file) != 1) state.SkipWithError("read");
    }
    std::fclose(file);
    benchmark::DoNotOptimize(back.data());
  }
  SetPageCounters(state);
}

void BM_RenderDirect(benchmark::State& state) {
  const BitmapBuffer source(&SourcePage());
  const WatermarkSettings settings;
  for (auto _ : state) {
    BitmapBuffer destination(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
    if (!RenderWatermark(&destination, &source, &settings, nullptr)) state.SkipWithError("render failed");
  }
  SetPageCounters(state);
}

// The same page into a destination whose rows GDI+ cannot take as they lie (a stride that is not a
// multiple of 4): drawn on a band bitmap and copied out, the way every page went before it was
// drawn on the destination's own rows.
void BM_RenderDirectThroughBand(benchmark::State& state) {
  const BitmapBuffer source(&SourcePage());
  const WatermarkSettings settings;
  for (auto _ : state) {
    BitmapBuffer destination(kWidth, kHeight, kStride + 2, Bgr24, 300, 0, nullptr, false);
    if (!RenderWatermark(&destination, &source, &settings, nullptr)) state.SkipWithError("render failed");
  }
  SetPageCounters(state);
}

// A destination whose rows were all written once is charged already, so the budget bounds only the
// band and its trial block: one eighth of the page lets bands of about 1/16 of it through. (A fresh
// destination must take the whole page by the end of the read-back, which keeps bands at half.)
void BM_RenderSpooled(benchmark::State& state) {
  const BitmapBuffer source(&SourcePage());
  const WatermarkSettings settings;
  BitmapBuffer destination(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
  destination.Unlock(destination.Lock(0, kHeight));
  qel::memory::SetLimit(qel::memory::InUse() + kPageBytes / 8 + kPageBytes / 64);
  for (auto _ : state) {
    if (!RenderWatermark(&destination, &source, &settings, nullptr)) state.SkipWithError("render failed");
  }
  qel::memory::SetLimit(0);
  SetPageCounters(state);
}

// A fresh destination under a budget of the page and a quarter of it beside the source: bands of a
// quarter page, the first ones written straight into the destination and the last one, whose rows
// cannot be had beside the band, through the spool file.
void BM_RenderSpooledFreshDestination(benchmark::State& state) {
  const BitmapBuffer source(&SourcePage());
  const WatermarkSettings settings;
  for (auto _ : state) {
    BitmapBuffer destination(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
    qel::memory::SetLimit(qel::memory::InUse() + kPageBytes + kPageBytes / 4 + kPageBytes / 64);
    if (!RenderWatermark(&destination, &source, &settings, nullptr)) state.SkipWithError("render failed");
    qel::memory::SetLimit(0);
  }
  SetPageCounters(state);
}

// The text of the comparison with other tools: "CONFIDENTIAL" in DejaVu Sans Bold, an em of 200
// pixels (48 points at 300 dpi), white at 35 % opacity, turned 45 degrees, centred on the page.
WatermarkSettings TurnedText() {
  WatermarkSettings settings;
  settings.text = Utf8ToWide("CONFIDENTIAL");
  settings.faceName = Utf8ToWide("DejaVu Sans");
  settings.size = 48;
  settings.style = 1;
  settings.angle = 45;
  settings.colour = 0xFFFFFF;
  settings.alpha = 0.35;
  return settings;
}

// The same text with an em of 1000 pixels across most of the page: the text's cost shows.
WatermarkSettings LargeTurnedText() {
  WatermarkSettings settings = TurnedText();
  settings.size = 240;
  return settings;
}

// The same text in three scripts: Latin in the requested face, the CJK in the font-linking service's
// face, the Devanagari in an installed family that is searched for. The faces' ranges and the search
// are done once a call, so in bands they are paid once a band.
WatermarkSettings MixedScriptText() {
  WatermarkSettings settings = TurnedText();
  settings.text = Utf8ToWide("CONFIDENTIAL \xE6\xA9\x9F\xE5\xAF\x86 \xE0\xA4\x97\xE0\xA5\x8B\xE0\xA4\xAA\xE0\xA4\xA8"
                             "\xE0\xA5\x80\xE0\xA4\xAF");
  return settings;
}

// The page drawn whole into a destination that was written once already (no fresh memory).
void TextWholePage(benchmark::State& state, const WatermarkSettings& settings) {
  const BitmapBuffer source(&SourcePage());
  BitmapBuffer destination(kWidth, kHeight, kStride, Bgr24, 300, 0, nullptr, false);
  destination.Unlock(destination.Lock(0, kHeight));
  for (auto _ : state) {
    if (!RenderWatermark(&destination, &source, &settings, nullptr)) state.SkipWithError("render failed");
  }
  SetPageCounters(state);
}

// The page in bands of 256 rows, each band its own source and destination (written once already),
// drawn as a band of the whole page.
void TextInBands(benchmark::State& state, const WatermarkSettings& page) {
  constexpr unsigned kBandRows = 256;
  struct Band {
    std::unique_ptr<BitmapBuffer> source, destination;
    unsigned top;
  };
  std::vector<Band> bands;
  const unsigned char* rows = SourcePage().Lock(0, kHeight);
  for (unsigned top = 0; top < kHeight; top += kBandRows) {
    const unsigned count = std::min(kBandRows, kHeight - top);
    Band band{std::make_unique<BitmapBuffer>(kWidth, count, kStride, Bgr24, 300, 0, nullptr, false),
              std::make_unique<BitmapBuffer>(kWidth, count, kStride, Bgr24, 300, 0, nullptr, false), top};
    unsigned char* to = band.source->Lock(0, count);
    std::memcpy(to, rows + std::size_t{top} * kStride, std::size_t{count} * kStride);
    band.source->Unlock(to);
    band.destination->Unlock(band.destination->Lock(0, count));
    bands.push_back(std::move(band));
  }
  SourcePage().Unlock(rows);
  WatermarkSettings settings = page;
  settings.pageWidth = kWidth;
  settings.pageHeight = kHeight;
  for (auto _ : state) {
    const qel::engine::KeptGdiplus gdiplus;
    for (const Band& band : bands) {
      settings.pageTop = band.top;
      if (!RenderWatermark(band.destination.get(), band.source.get(), &settings, nullptr)) {
        state.SkipWithError("render failed");
        break;
      }
    }
  }
  SetPageCounters(state);
}

void BM_TextWholePage(benchmark::State& state) { TextWholePage(state, TurnedText()); }
void BM_TextIn256RowBands(benchmark::State& state) { TextInBands(state, TurnedText()); }
void BM_LargeTextWholePage(benchmark::State& state) { TextWholePage(state, LargeTurnedText()); }
void BM_LargeTextIn256RowBands(benchmark::State& state) { TextInBands(state, LargeTurnedText()); }
void BM_MixedScriptTextWholePage(benchmark::State& state) { TextWholePage(state, MixedScriptText()); }
void BM_MixedScriptTextIn256RowBands(benchmark::State& state) { TextInBands(state, MixedScriptText()); }
// The same bands without a text: what the bands cost beside the text.
void BM_NoTextIn256RowBands(benchmark::State& state) { TextInBands(state, WatermarkSettings{}); }

// A Lua state with what the engine gives the module: the LBitmap metatable and Watermark.
void WatermarkCall(benchmark::State& state, std::size_t spareBytes,
                   const char* call = "Watermark({'IM', page}, {'WF', '/nonexistent/mark.png'})") {
  lua_State* L = benchsupport::NewWatermarkState(SourcePage());
  const int chunk = benchsupport::LoadWatermarkCall(state, L, call);
  if (spareBytes != 0) qel::memory::SetLimit(qel::memory::InUse() + spareBytes);
  benchsupport::RunEachIteration(state, L, chunk);
  qel::memory::SetLimit(0);
  lua_close(L);
  SetPageCounters(state);
}

void BM_WatermarkCallDirect(benchmark::State& state) { WatermarkCall(state, 0); }
// Room for the result and a band of half the page with its trial block, not for a whole band.
void BM_WatermarkCallSpooled(benchmark::State& state) { WatermarkCall(state, kPageBytes + kPageBytes / 8); }

// A text of 150-pixel em turned by 30 degrees: once, centred by its ink box, and tiled over the page
// with gaps that give cells of about 620 x 370 pixels, some 210 copies on the 48-megapixel page. The
// tiled mark is drawn once and copied, so it should cost little more than the single one.
#define QEL_TEXT_MARK "{'IM', page}, {'SW', 'COPY'}, {'SF', 'DejaVu Sans'}, {'SZ', 20}, {'NC', 16777215}, " \
                      "{'AL', 0.4}, {'AS', 2}, {'AV', -30}, {'SP', 0.025}"
void BM_WatermarkCallTextCentred(benchmark::State& state) {
  WatermarkCall(state, 0, "Watermark(" QEL_TEXT_MARK ", {'GR', 'center'})");
}
void BM_WatermarkCallTextTiled(benchmark::State& state) {
  WatermarkCall(state, 0, "Watermark(" QEL_TEXT_MARK ", {'TL', 1}, {'TX', 200}, {'TY', 260})");
}
#undef QEL_TEXT_MARK

}  // namespace

BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFreshHugePages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZeroWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpoolRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDirectThroughBand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderSpooledFreshDestination)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextWholePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextIn256RowBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeTextWholePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeTextIn256RowBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedScriptTextWholePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedScriptTextIn256RowBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoTextIn256RowBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatermarkCallDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatermarkCallSpooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatermarkCallTextCentred)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatermarkCallTextTiled)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

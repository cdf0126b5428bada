// The band stages of a 48-megapixel page (6000 x 8000) with stand-in work of the shape the command's
// stages have: a read that computes every byte of the band (a decoder's work), a draw that makes a
// new band from it, a write that reads every drawn byte (an encoder's hand-over). Run in turn and
// overlapped, over bands of 256 rows and of about 1 MiB: the wall time of an overlapped page is
// about its slowest stage, and its CPU time (the whole process's) is that of the stages in turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "engine/page/band_pipeline.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/page/banded_page.h"

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 8000;

qel::engine::BandStages Stages(std::uint64_t& checksum) {
  qel::engine::BandStages stages;
  stages.read = [](BitmapBuffer& band, std::string&) {
    qel::engine::WriteLock lock(band);
    std::uint32_t state = band.height * 2654435761u;
    for (std::uint32_t y = 0; y < band.height; ++y) {
      std::uint8_t* row = lock.rows() + std::size_t{y} * band.stride;
      for (std::size_t x = 0; x < band.rowBytes(); ++x) {
        state = state * 1664525u + 1013904223u;
        row[x] = static_cast<std::uint8_t>(state >> 24);
      }
    }
    return true;
  };
  stages.draw = [](BitmapBuffer& band, std::uint32_t, std::string&) {
    qel::engine::OwnedBitmap drawn(qel::engine::NewBitmap(band.width, band.height, Bgr24, band.resolution));
    qel::engine::ReadLock from(band);
    qel::engine::WriteLock to(*drawn);
    const std::size_t bytes = std::size_t{band.stride} * band.height;
    for (std::size_t i = 0; i < bytes; ++i) to.rows()[i] = static_cast<std::uint8_t>((from.rows()[i] * 3 + 64) >> 2);
    return drawn;
  };
  stages.write = [&checksum](const BitmapBuffer& drawn, std::string&) {
    qel::engine::ReadLock lock(drawn);
    const std::size_t bytes = std::size_t{drawn.stride} * drawn.height;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) sum = sum * 31 + lock.rows()[i];
    checksum += sum;
    return true;
  };
  return stages;
}

void RunPage(benchmark::State& state, qel::engine::BandOverlap overlap) {
  const std::uint32_t bandRows = state.range(0) == 0 ? qel::engine::AutomaticBandRows(kWidth)
                                                     : static_cast<std::uint32_t>(state.range(0));
  std::uint64_t checksum = 0;
  const qel::engine::BandStages stages = Stages(checksum);
  for (auto _ : state) {
    qel::engine::BandTimes times;
    std::string error;
    if (!qel::engine::RunBands(kWidth, kHeight, bandRows, 96, overlap, stages, times, error))
      state.SkipWithError(error.c_str());
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["band_rows"] = bandRows;
}

void BM_BandsInTurn(benchmark::State& state) { RunPage(state, {false, false}); }
void BM_BandsReadAhead(benchmark::State& state) { RunPage(state, {true, false}); }
void BM_BandsReadAheadWriteBehind(benchmark::State& state) { RunPage(state, {true, true}); }

// 0: the automatic height (about 1 MiB a band).
#define BAND_CASES ->Arg(256)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.5)->UseRealTime()->MeasureProcessCPUTime()
BENCHMARK(BM_BandsInTurn) BAND_CASES;
BENCHMARK(BM_BandsReadAhead) BAND_CASES;
BENCHMARK(BM_BandsReadAheadWriteBehind) BAND_CASES;

}  // namespace

BENCHMARK_MAIN();

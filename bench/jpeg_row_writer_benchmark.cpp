// CPU time of writing one A4 page (2480 x 3508 at 300 dpi) as JPEG by rows, in bands of 256 rows
// as the streaming command gives them, page after page in one process: the strip encoder's
// threads, hand-offs and strip buffers beside libjpeg-turbo's own work. The first argument is the
// thread count (1 is the serial encoder, whose bytes differ); the second is 1 for rows given at a
// decoder's pace, which the caller's own thread compresses. CPU time of the whole process counts,
// so that threads woken or started for nothing show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/codecs/common/row_streams.h"

namespace {

constexpr std::uint32_t kWidth = 2480;
constexpr std::uint32_t kHeight = 3508;
constexpr std::uint32_t kBandRows = 256;

// Smooth colours with a little noise, so that the codec does real work.
const std::vector<std::uint8_t>& PageRows() {
  static const std::vector<std::uint8_t> rows = [] {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * 3 * kHeight);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        noise = noise * 1664525u + 1013904223u;
        std::uint8_t* pixel = &pixels[(std::size_t{y} * kWidth + x) * 3];
        pixel[0] = static_cast<std::uint8_t>(x * 200 / kWidth + (noise >> 29));
        pixel[1] = static_cast<std::uint8_t>(y * 200 / kHeight + (noise >> 29));
        pixel[2] = static_cast<std::uint8_t>((x + y) * 100 / (kWidth + kHeight) + 60);
      }
    }
    return pixels;
  }();
  return rows;
}

void BM_JpegPageByRows(benchmark::State& state) {
  const std::vector<std::uint8_t>& rows = PageRows();
  qel::codecs::EncodeOptions options;
  options.format = qel::codecs::FileFormat::Jpeg;
  options.threads = static_cast<unsigned>(state.range(0));
  options.rowsAtDecodingPace = state.range(1) != 0;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) state.SkipWithError("tmpfile");
  const std::size_t stride = std::size_t{kWidth} * 3;
  for (auto _ : state) {
    std::rewind(file);
    qel::codecs::EncodeStatus status = qel::codecs::EncodeStatus::Ok;
    auto writer = qel::codecs::OpenRowWriter(kWidth, kHeight, nullptr, options, file, status);
    if (!writer) {
      state.SkipWithError("OpenRowWriter");
      break;
    }
    for (std::uint32_t top = 0; top < kHeight && status == qel::codecs::EncodeStatus::Ok; top += kBandRows)
      status = writer->Write(rows.data() + std::size_t{top} * stride, stride, std::min(kBandRows, kHeight - top));
    if (status == qel::codecs::EncodeStatus::Ok) status = writer->Finish();
    if (status != qel::codecs::EncodeStatus::Ok) {
      state.SkipWithError("write");
      break;
    }
  }
  if (file != nullptr) std::fclose(file);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_JpegPageByRows)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({15, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_MAIN();

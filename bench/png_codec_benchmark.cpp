// The CPU cost of PNG pages: an A4 page at 300 dpi (2480 x 3508, 24-bit) of smooth gradients with
// noise, as scans and photos have, written by rows at level 6 with adaptive filters (on every core)
// and read back by rows; and the two loops of the writer that are ours, the row filter and the walk
// that joins the deflate chunks. Times are the process's CPU time, all threads together.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/row_streams.h"
#include "host/codecs/png/deflate_stream_join.h"
#include "host/codecs/png/png_row_filter.h"

namespace {

// One generated page feeds all four benchmarks. WritePage encodes it band by band and serves both
// the write benchmark, as the timed work, and the read benchmark, as preparation of a file that is
// then decoded repeatedly. The other two call the filter and the block walker directly on rows of
// the same page. Page is first called outside the timed loops, so generating it is not counted.
constexpr std::uint32_t kWidth = 2480;
constexpr std::uint32_t kHeight = 3508;
constexpr std::size_t kStride = std::size_t{kWidth} * 3;
constexpr std::uint32_t kBand = 256;

// Gradients plus noise of about sigma 6 (a sum of three uniform draws), the same bytes every run.
const std::vector<std::uint8_t>& Page() {
  static const std::vector<std::uint8_t> page = [] {
    std::vector<std::uint8_t> bytes(kStride * kHeight);
    std::uint32_t state = 12345;
    // A linear congruential generator; the top 8 bits are taken because its low bits repeat after
    // short periods. Each call advances the shared state.
    auto uniform = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>(state >> 24);
    };
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
          // Lies between 28 and 227, with a different slope for each channel: x = 130, y = 70, c =
          // 0 gives 10 + 10 + 28 = 48.
          const int base = static_cast<int>((x * (c + 1) / 13 + y / (c + 7)) % 200) + 28;
          // The three draws sum to 0 to 765, so the noise is -18 to 18 and the value stays within
          // 10 to 245.
          const int noise = (uniform() + uniform() + uniform() - 3 * 128) / 21;
          const int value = base + noise;
          bytes[std::size_t{y} * kStride + x * 3 + c] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    return bytes;
  }();
  return page;
}

// unique_ptr does not call its deleter for a null pointer, so fclose gets only open files.
struct ClosedFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes from the file's current position and leaves the file open for the caller. Failures are
// reported through state alone.
void WritePage(std::FILE* file, benchmark::State& state) {
  qel::codecs::EncodeOptions options;
  options.format = qel::codecs::FileFormat::Png;
  qel::codecs::EncodeStatus status;
  auto writer = qel::codecs::OpenRowWriter(kWidth, kHeight, nullptr, options, file, status);
  if (writer == nullptr) return state.SkipWithError("no PNG row writer");
  for (std::uint32_t top = 0; top < kHeight; top += kBand) {
    // The last band is shorter: 3508 rows are 13 bands of 256 and one of 180.
    const std::uint32_t count = kHeight - top < kBand ? kHeight - top : kBand;
    if (writer->Write(Page().data() + top * kStride, kStride, count) != qel::codecs::EncodeStatus::Ok)
      return state.SkipWithError("write failed");
  }
  if (writer->Finish() != qel::codecs::EncodeStatus::Ok) state.SkipWithError("finish failed");
}

void BM_PngWriteByRows(benchmark::State& state) {
  Page();
  std::unique_ptr<std::FILE, ClosedFile> file(std::tmpfile());
  for (auto _ : state) {
    // Each page overwrites the one before, so the file does not grow and the position read after
    // the loop is the size of one page.
    std::rewind(file.get());
    WritePage(file.get(), state);
  }
  state.counters["file_MB"] = static_cast<double>(std::ftell(file.get())) / 1e6;
  // The rate counts raw pixels, 26,099,520 bytes a page, not the compressed file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Page().size()));
}
// The default CPU clock covers only the calling thread and would miss the encoder's workers.
BENCHMARK(BM_PngWriteByRows)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_PngReadByRows(benchmark::State& state) {
  const std::string path = "/tmp/qel-png-codec-benchmark-" + std::to_string(::getpid()) + ".png";
  {
    // A named file, since the reader opens by path. The end of this block closes it, which flushes
    // the buffered bytes before the first read.
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "wb"));
    if (file == nullptr) return state.SkipWithError("cannot write the page");
    WritePage(file.get(), state);
  }
  std::vector<std::uint8_t> band(kStride * kBand);
  for (auto _ : state) {
    // A new reader for each iteration, so opening the file is part of the measured time.
    std::unique_ptr<qel::codecs::RowReader> reader;
    qel::codecs::DecodeStatus status;
    if (qel::codecs::OpenRowReader(path, {}, reader, status) != qel::codecs::RowReaderOpening::Opened) {
      state.SkipWithError("no PNG row reader");
      break;
    }
    for (std::uint32_t top = 0; top < kHeight; top += kBand) {
      const std::uint32_t count = kHeight - top < kBand ? kHeight - top : kBand;
      if (reader->Read(band.data(), kStride, count) != qel::codecs::DecodeStatus::Ok) state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(band.data());
  }
  // Also reached after a failed opening, which leaves the loop but not the function.
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Page().size()));
}
BENCHMARK(BM_PngReadByRows)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_PngRowFilter(benchmark::State& state) {
  const std::uint8_t* prior = Page().data() + 100 * kStride;
  const std::uint8_t* row = prior + kStride;
  qel::codecs::detail::PngRowFilter filter(kStride, 3);
  // One byte more than the row, for the filter type that PNG puts in front of it.
  std::vector<std::uint8_t> out(kStride + 1);
  for (auto _ : state) {
    filter.Filter(row, prior, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kStride));
}
BENCHMARK(BM_PngRowFilter);

// The walk over one chunk's deflate stream (about 512 KiB of filtered rows) that finds its last block.
void BM_DeflateStreamWalk(benchmark::State& state) {
  // 524,288 / 7,441 rounds down to 70 rows, so the chunk holds 520,870 bytes.
  constexpr std::uint32_t kRows = 512 * 1024 / (kStride + 1);
  std::vector<std::uint8_t> filtered(kRows * (kStride + 1));
  qel::codecs::detail::PngRowFilter filter(kStride, 3);
  // Starts at 1 so that every row has a real row above it; row y fills slot y - 1.
  for (std::uint32_t y = 1; y <= kRows; ++y)
    filter.Filter(Page().data() + y * kStride, Page().data() + (y - 1) * kStride, filtered.data() + (y - 1) * (kStride + 1));
  const std::size_t kChunk = filtered.size();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(7);
  std::vector<std::uint8_t> stream(libdeflate_deflate_compress_bound(compressor, kChunk));
  // The bound guarantees that the result fits; the buffer is then cut to the actual length, so
  // that the walk sees no bytes past the stream.
  stream.resize(libdeflate_deflate_compress(compressor, filtered.data(), kChunk, stream.data(), stream.size()));
  libdeflate_free_compressor(compressor);
  qel::codecs::detail::DeflateBlockWalker walker;
  qel::codecs::detail::DeflateStreamEnd end;
  for (auto _ : state) {
    if (!walker.FindEnd(stream.data(), stream.size(), end)) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(end);
  }
  // Counted in uncompressed bytes, which makes the rate comparable with the filter's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kChunk));
}
BENCHMARK(BM_DeflateStreamWalk);

}  // namespace

BENCHMARK_MAIN();

// The parallel PNG encoder writes one valid zlib stream across its chunks: libpng reads it back
// exactly however the rows are cut into chunks, and the bytes do not depend on the thread count.
#include <cstring>

#include "tests/host/codecs/codec_test_support.h"
#include "host/codecs/common/row_streams.h"
#include "host/codecs/png/parallel_png.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeStatus;
using qel::codecs::PixelLayout;

std::vector<std::uint8_t> EncodeParallel(const qel::codecs::ImageView& view, int level, unsigned threads,
                                         std::uint32_t rowsPerChunk) {
  std::FILE* file = std::tmpfile();
  const qel::codecs::detail::MetadataToWrite none;
  EXPECT_EQ(qel::codecs::detail::EncodePngParallel(view, none, level, threads, rowsPerChunk, file), EncodeStatus::Ok);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

struct ChunkingCase {
  PixelLayout layout;
  std::uint32_t width, height;
  std::uint32_t rowsPerChunk;  // 1 makes the 32 KiB dictionary reach back over many chunks
  int level;
};

class ParallelPng : public ::testing::TestWithParam<ChunkingCase> {};

TEST_P(ParallelPng, ReadsBackExactly) {
  const ChunkingCase& test = GetParam();
  // Noise at the top, a gradient below: both literal-heavy and match-heavy chunks.
  auto image = codec_test::MakeGradient(test.width, test.height, test.layout, 3);
  const auto noise = codec_test::MakeNoise(test.width, test.height / 2, test.layout, 11);
  for (std::uint32_t y = 0; y < test.height / 2; ++y)
    std::memcpy(image.pixels.data() + y * image.stride, noise.pixels.data() + y * noise.stride,
                test.width * image.Channels());
  const auto bytes = EncodeParallel(image.View(), test.level, 4, test.rowsPerChunk);
  DecodedImage decoded;
  ASSERT_EQ(codec_test::Decode(bytes, decoded), DecodeStatus::Ok);
  EXPECT_EQ(codec_test::MaxDifference(image, decoded, test.layout == PixelLayout::Bgra32), 0);
}

INSTANTIATE_TEST_SUITE_P(Chunkings, ParallelPng,
                         ::testing::Values(ChunkingCase{PixelLayout::Bgr24, 300, 200, 1, 6},
                                           ChunkingCase{PixelLayout::Bgra32, 300, 200, 7, 6},
                                           ChunkingCase{PixelLayout::Bgr24, 5000, 40, 3, 6},  // rows wider than the window
                                           ChunkingCase{PixelLayout::Bgr24, 1, 50, 1, 9},
                                           ChunkingCase{PixelLayout::Bgra32, 64, 64, 5, 0},
                                           ChunkingCase{PixelLayout::Bgr24, 200, 100, 0, 1}));

TEST(ParallelPngOutput, SameBytesForAnyThreadCount) {
  const auto image = codec_test::MakeNoise(257, 300, PixelLayout::Bgr24, 3);
  const auto one = EncodeParallel(image.View(), 6, 1, 4);
  for (unsigned threads : {2u, 3u, 8u}) EXPECT_EQ(EncodeParallel(image.View(), 6, threads, 4), one) << threads;
}

TEST(ParallelPngOutput, ComparableInSizeToLibpng) {
  // Same filters and level: chunking costs little. A regression in filtering would show here.
  const auto image = codec_test::MakeGradient(400, 300, PixelLayout::Bgr24);
  std::FILE* file = std::tmpfile();
  qel::codecs::EncodeOptions options;
  ASSERT_EQ(qel::codecs::detail::EncodePngWithLibpng(image.View(), {}, options, file), EncodeStatus::Ok);
  const long libpngSize = std::ftell(file);
  std::fclose(file);
  const auto ours = EncodeParallel(image.View(), 6, 4, 0);
  EXPECT_LT(static_cast<double>(ours.size()), libpngSize * 1.05 + 64);
}

// Rows given in bands to the row writer, BGR or BGRA, give the whole-image encoder's bytes; the
// page writer relies on it to write a page with alpha without holding it twice.
TEST(ParallelPngOutput, RowsInBandsGiveTheWholeImageBytes) {
  for (const PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgra32}) {
    const auto image = codec_test::MakeNoise(301, 700, layout, 9);
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << (layout == PixelLayout::Bgra32 ? "BGRA" : "BGR") << ", " << threads << " threads");
      qel::codecs::EncodeOptions options;
      options.threads = threads;
      std::FILE* file = std::tmpfile();
      qel::codecs::EncodeStatus status = EncodeStatus::Ok;
      auto writer = qel::codecs::OpenRowWriter(image.width, image.height, nullptr, options, file, status, layout);
      ASSERT_TRUE(writer);
      for (std::uint32_t top = 0; top < image.height; top += 37)
        ASSERT_EQ(writer->Write(image.pixels.data() + top * image.stride, image.stride, std::min(37u, image.height - top)),
                  EncodeStatus::Ok);
      ASSERT_EQ(writer->Finish(), EncodeStatus::Ok);
      writer.reset();
      std::vector<std::uint8_t> rows(static_cast<std::size_t>(std::ftell(file)));
      std::rewind(file);
      ASSERT_EQ(std::fread(rows.data(), 1, rows.size(), file), rows.size());
      std::fclose(file);
      EXPECT_EQ(rows, codec_test::Encode(image.View(), options));
    }
  }
}

}  // namespace

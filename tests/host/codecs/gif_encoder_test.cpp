// The GIF encoder keeps images of up to 256 colours exactly (with a transparent index for alpha
// below 128), and reduces richer images by median cut; dithering keeps the local average colour.
#include <cstring>
#include <set>

#include "tests/host/codecs/codec_test_support.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;

DecodedImage GifRoundTrip(const codec_test::TestImage& image, bool dither = true) {
  EncodeOptions options;
  options.format = FileFormat::Gif;
  options.gifDither = dither;
  DecodedImage decoded;
  EXPECT_EQ(codec_test::Decode(codec_test::Encode(image.View(), options), decoded), DecodeStatus::Ok);
  return decoded;
}

TEST(GifEncoder, FewColoursAndBinaryAlphaAreExact) {
  // 255 colours plus transparent pixels: exactly the most that leaves room for a transparent slot.
  auto image = codec_test::MakeGradient(51, 10, PixelLayout::Bgra32);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 51; ++x) {
      std::uint8_t* p = image.pixels.data() + y * image.stride + x * 4;
      const int colour = static_cast<int>((y * 51 + x) % 255);
      p[0] = static_cast<std::uint8_t>(colour);
      p[1] = static_cast<std::uint8_t>(255 - colour);
      p[2] = 17;
      p[3] = (x + y) % 7 == 0 ? 0 : 255;
    }
  const DecodedImage decoded = GifRoundTrip(image);
  ASSERT_EQ(decoded.layout, PixelLayout::Bgra32);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 51; ++x) {
      const std::uint8_t* expected = image.Pixel(x, y);
      const std::uint8_t* actual = decoded.pixels.data() + y * decoded.stride + x * 4;
      ASSERT_EQ(actual[3], expected[3]) << x << "," << y;
      if (expected[3] == 255) {
        ASSERT_EQ(0, std::memcmp(actual, expected, 3)) << x << "," << y;
      }
    }
}

TEST(GifEncoder, ExactlyTwoHundredFiftySixOpaqueColoursAreExact) {
  codec_test::TestImage image = codec_test::MakeGradient(16, 16, PixelLayout::Bgr24);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint8_t* p = image.pixels.data() + (i / 16) * image.stride + (i % 16) * 3;
    p[0] = static_cast<std::uint8_t>(i);
    p[1] = static_cast<std::uint8_t>(i * 3);
    p[2] = static_cast<std::uint8_t>(i * 7);
  }
  const DecodedImage decoded = GifRoundTrip(image);
  EXPECT_EQ(decoded.layout, PixelLayout::Bgr24);
  EXPECT_EQ(codec_test::MaxDifference(image, decoded, false), 0);
}

// The average over 8 x 8 blocks, compared channel by channel: how far the local colour drifts.
double BlockMeanError(const codec_test::TestImage& expected, const DecodedImage& actual) {
  double worst = 0;
  for (std::uint32_t by = 0; by + 8 <= expected.height; by += 8)
    for (std::uint32_t bx = 0; bx + 8 <= expected.width; bx += 8)
      for (int c = 0; c < 3; ++c) {
        double sumExpected = 0, sumActual = 0;
        for (std::uint32_t y = by; y < by + 8; ++y)
          for (std::uint32_t x = bx; x < bx + 8; ++x) {
            sumExpected += expected.Pixel(x, y)[c];
            sumActual += actual.pixels.data()[y * actual.stride + x * 3 + c];
          }
        worst = std::max(worst, std::abs(sumExpected - sumActual) / 64);
      }
  return worst;
}

TEST(GifEncoder, RichImagesAreReducedCloselyAndDitheringKeepsTheAverage) {
  const auto image = codec_test::MakeGradient(160, 120, PixelLayout::Bgr24);  // about 19000 colours
  const DecodedImage dithered = GifRoundTrip(image, true);
  const DecodedImage flat = GifRoundTrip(image, false);
  std::set<std::uint32_t> colours;
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) {
      const std::uint8_t* p = flat.pixels.data() + y * flat.stride + x * 3;
      colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  EXPECT_LE(colours.size(), 256u);
  EXPECT_LE(codec_test::MaxDifference(image, flat, false), 16);
  // The corners of the colour cube, which few palette entries reach, drift the most.
  EXPECT_LT(BlockMeanError(image, dithered), 3.0);
  EXPECT_LE(BlockMeanError(image, dithered), BlockMeanError(image, flat));
}

}  // namespace

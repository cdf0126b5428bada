// Pixels written by each encoder come back from the decoder: exactly for the lossless formats,
// within a tolerance for JPEG; alpha survives where the format keeps it.
#include <algorithm>

#include "tests/host/codecs/codec_test_support.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;

// Encodes generated images in memory, decodes the bytes and compares the pixels, once for each row
// of a case table. RoundTrip uses a smooth gradient and allows each format its tolerance, while
// LosslessRoundTrip feeds noise to the formats that must return it unchanged. Both share this case
// type and the naming function, but have tables of their own. A last test takes the path-based
// encode and decode calls through a real file.
struct RoundTripCase {
  FileFormat format;
  PixelLayout layout;
  int tolerance;         // largest channel difference allowed
  bool keepsAlpha;
  // Last and defaulted, so only the lossless WebP rows need to give it.
  bool losslessWebp = false;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, PixelsComeBack) {
  const RoundTripCase& test = GetParam();
  // An odd size with padded rows: catches stride mix-ups and edge blocks.
  const auto image = codec_test::MakeGradient(67, 41, test.layout, 5);
  EncodeOptions options;
  options.format = test.format;
  options.quality = 95;
  options.losslessWebp = test.losslessWebp;
  const auto bytes = codec_test::Encode(image.View(), options);
  // The format must be recognisable from the bytes alone, with no file name to help.
  ASSERT_EQ(qel::codecs::SniffFormat(bytes.data(), bytes.size()), test.format);
  DecodedImage decoded;
  ASSERT_EQ(codec_test::Decode(bytes, decoded), DecodeStatus::Ok);
  EXPECT_EQ(decoded.format, test.format);
  // Alpha is expected only when the input had it and the format keeps it. PNG from BGR and JPEG
  // from BGRA both come back as BGR.
  const bool alphaExpected = test.layout == PixelLayout::Bgra32 && test.keepsAlpha;
  EXPECT_EQ(decoded.layout, alphaExpected ? PixelLayout::Bgra32 : PixelLayout::Bgr24);
  EXPECT_EQ(decoded.stride % 4, 0u);
  EXPECT_LE(codec_test::MaxDifference(image, decoded, alphaExpected), test.tolerance);
  // A negative result would slip under the upper bound above, so it is ruled out separately.
  EXPECT_GE(codec_test::MaxDifference(image, decoded, alphaExpected), 0);
}

// A fixture of its own, because gtest runs every TEST_P of a fixture on all of its cases, and
// noise would not survive JPEG, GIF or lossy WebP.
class LosslessRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Noise is the worst case for filters and compressors, and has every byte value.
TEST_P(LosslessRoundTrip, NoiseComesBackExactly) {
  const RoundTripCase& test = GetParam();
  // At 33 pixels a BGR row is 99 bytes, not a multiple of 4, so rows that need padding are
  // covered.
  const auto image = codec_test::MakeNoise(33, 29, test.layout, 7);
  EncodeOptions options;
  options.format = test.format;
  options.losslessWebp = test.losslessWebp;
  const auto bytes = codec_test::Encode(image.View(), options);
  DecodedImage decoded;
  ASSERT_EQ(codec_test::Decode(bytes, decoded), DecodeStatus::Ok);
  // The case's tolerance is not consulted here: the difference must be exactly 0.
  EXPECT_EQ(codec_test::MaxDifference(image, decoded, test.keepsAlpha && test.layout == PixelLayout::Bgra32), 0);
}

// gtest needs names that are unique within a suite and made of letters, digits and underscores.
// WebP appears twice for each layout in the RoundTrip table, so it also gets a lossy or lossless
// suffix.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return std::string(qel::codecs::FormatName(info.param.format)) +
         (info.param.layout == PixelLayout::Bgra32 ? "_bgra" : "_bgr") +
         (info.param.format == FileFormat::Webp ? (info.param.losslessWebp ? "_lossless" : "_lossy") : "");
}

// Only formats and modes that lose nothing belong in this table. A WebP row needs the final true,
// or it would be encoded lossily and fail.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessRoundTrip,
    ::testing::Values(RoundTripCase{FileFormat::Png, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Png, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Tiff, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Tiff, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Bmp, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Bmp, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgr24, 0, true, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgra32, 0, true, true}),
    CaseName);

// Tolerances follow the loss: 0 for lossless rows, 10 for lossy WebP, 12 for JPEG, and 24 for GIF,
// whose palette holds at most 256 colours. The fourth field says whether alpha must come back when
// the input is BGRA.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(RoundTripCase{FileFormat::Png, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Png, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Jpeg, PixelLayout::Bgr24, 12, false},
                      RoundTripCase{FileFormat::Jpeg, PixelLayout::Bgra32, 12, false},
                      RoundTripCase{FileFormat::Tiff, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Tiff, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Bmp, PixelLayout::Bgr24, 0, true},
                      RoundTripCase{FileFormat::Bmp, PixelLayout::Bgra32, 0, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgr24, 0, true, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgra32, 0, true, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgr24, 10, true},
                      RoundTripCase{FileFormat::Webp, PixelLayout::Bgra32, 10, true},
                      RoundTripCase{FileFormat::Gif, PixelLayout::Bgr24, 24, false}),
    CaseName);

TEST(RoundTripFile, EncodeToPathThenDecodeFile) {
  const auto image = codec_test::MakeGradient(20, 10, PixelLayout::Bgr24);
  const std::string path = codec_test::TempPath("path.png");
  EncodeOptions options;
  // The null stands for no metadata, and the options are left at their defaults.
  ASSERT_EQ(qel::codecs::EncodeToPath(image.View(), nullptr, options, path), qel::codecs::EncodeStatus::Ok);
  DecodedImage decoded;
  ASSERT_EQ(qel::codecs::DecodeFile(path, {}, decoded), DecodeStatus::Ok);
  EXPECT_EQ(codec_test::MaxDifference(image, decoded, false), 0);
  std::remove(path.c_str());
}

}  // namespace

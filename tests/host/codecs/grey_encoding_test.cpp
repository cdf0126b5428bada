// Grey rows are written as grey by PNG (both encoders), JPEG (both encoders) and TIFF, read back as
// the same greys with their profile; formats without grey refuse them rather than misread the rows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/host/codecs/codec_test_support.h"
#include "host/colour/colour_profile.h"

namespace {

using namespace qel::codecs;

struct GreyCase {
  const char* name;
  FileFormat format;
  unsigned threads;
  std::uint32_t width, height;
  int tolerance;
};

TEST(GreyEncoding, GreyRowsComeBackGreyWithTheirProfile) {
  const GreyCase cases[] = {
      {"PNG, libpng", FileFormat::Png, 1, 37, 9, 0},
      {"PNG, parallel", FileFormat::Png, 4, 37, 900, 0},
      {"JPEG", FileFormat::Jpeg, 1, 37, 9, 2},
      {"JPEG, parallel strips", FileFormat::Jpeg, 4, 1500, 1500, 2},
      {"TIFF", FileFormat::Tiff, 1, 37, 9, 0},
  };
  ImageMetadata metadata;
  metadata.icc = qel::colour::SrgbGreyProfileBytes();
  for (const GreyCase& test : cases) {
    const std::size_t stride = (test.width + 3) / 4 * 4;  // padded rows
    std::vector<std::uint8_t> grey(stride * test.height);
    for (std::uint32_t y = 0; y < test.height; ++y)
      for (std::uint32_t x = 0; x < test.width; ++x) grey[y * stride + x] = static_cast<std::uint8_t>((x * 3 + y / 8) & 0xFF);
    EncodeOptions options;
    options.format = test.format;
    options.threads = test.threads;
    options.quality = 100;
    const ImageView view{grey.data(), test.width, test.height, stride, PixelLayout::Grey8};
    const std::vector<std::uint8_t> file = codec_test::Encode(view, options, &metadata);
    DecodedImage decoded;
    ASSERT_EQ(codec_test::Decode(file, decoded, true), DecodeStatus::Ok) << test.name;
    EXPECT_EQ(decoded.metadata.storedColour, StoredColour::Grey) << test.name;
    // The profile is sRGB's grey: decoding converts through it and tags the pixels sRGB.
    EXPECT_TRUE(decoded.metadata.convertedToSrgb) << test.name;
    int largest = 0;
    for (std::uint32_t y = 0; y < test.height; ++y)
      for (std::uint32_t x = 0; x < test.width; ++x) {
        const std::uint8_t* pixel = decoded.pixels.data() + y * decoded.stride + x * 3;
        largest = std::max({largest, std::abs(pixel[0] - grey[y * stride + x]),
                            std::abs(pixel[1] - grey[y * stride + x]), std::abs(pixel[2] - grey[y * stride + x])});
      }
    // sRGB's grey profile into sRGB rounds by a step at most.
    EXPECT_LE(largest, test.tolerance + 1) << test.name;
  }
}

TEST(GreyEncoding, FormatsWithoutGreyRefuseGreyRows) {
  std::vector<std::uint8_t> grey(16, 100);
  const ImageView view{grey.data(), 4, 4, 4, PixelLayout::Grey8};
  for (const FileFormat format : {FileFormat::Webp, FileFormat::Bmp, FileFormat::Gif}) {
    EncodeOptions options;
    options.format = format;
    EncodeStatus status = EncodeStatus::Ok;
    codec_test::Encode(view, options, nullptr, &status);
    EXPECT_EQ(status, EncodeStatus::InvalidArgument) << FormatName(format);
  }
}

}  // namespace

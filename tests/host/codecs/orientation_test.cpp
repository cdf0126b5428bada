// ApplyOrientation turns the stored pixels to stand as displayed for each EXIF orientation, swaps
// the size (and resolution) for the transposing ones, and leaves orientation 1 behind.
#include <cstring>

#include "tests/host/codecs/codec_test_support.h"
#include "host/win/memory_budget.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::PixelLayout;

// A 3 x 2 image whose pixels are labelled a..f in their blue byte:  a b c / d e f.
DecodedImage Labelled(PixelLayout layout, int orientation) {
  DecodedImage image;
  image.width = 3;
  image.height = 2;
  image.layout = layout;
  const std::size_t bytes = layout == PixelLayout::Bgra32 ? 4 : 3;
  // Serves both layouts: 3 pixels of 4 bytes fill 12 exactly, and 3 of 3 bytes take 9 and leave 3
  // of padding.
  image.stride = 12;
  image.pixels = qel::memory::PixelBuffer::Allocate(image.stride * 2, true);
  for (int i = 0; i < 6; ++i) {
    // For i = 4, the pixel labelled e, this is row 1, column 1: offset 12 + 3 = 15 in BGR and 12 +
    // 4 = 16 in BGRA.
    std::uint8_t* p = image.pixels.data() + (i / 3) * image.stride + (i % 3) * bytes;
    p[0] = static_cast<std::uint8_t>('a' + i);
    p[1] = 7;
    p[2] = 9;
    // Alpha is tied to the label, e having 104, so Rows can tell when alpha and colour part ways.
    if (bytes == 4) p[3] = static_cast<std::uint8_t>(100 + i);
  }
  image.metadata.orientation = orientation;
  // The two resolutions differ so that a swap can be seen.
  image.metadata.dpiX = 300;
  image.metadata.dpiY = 100;
  return image;
}

// Spells the image as its labels, with rows parted by a slash, and checks green and alpha on the
// way. It steps by the image's own width and stride, so it works before and after a turn.
std::string Rows(const DecodedImage& image) {
  const std::size_t bytes = image.layout == PixelLayout::Bgra32 ? 4 : 3;
  std::string out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixels.data() + y * image.stride + x * bytes;
      out += static_cast<char>(p[0]);
      EXPECT_EQ(p[1], 7);
      if (bytes == 4) {
        EXPECT_EQ(p[3], 100 + (p[0] - 'a'));  // alpha travels with its pixel
      }
    }
  }
  return out;
}

struct OrientationCase {
  int orientation;
  const char* displayed;  // rows as the viewer shows them
};

class Orientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, PixelsStandAsDisplayed) {
  for (PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgra32}) {
    DecodedImage image = Labelled(layout, GetParam().orientation);
    ASSERT_EQ(qel::codecs::ApplyOrientation(image), DecodeStatus::Ok);
    EXPECT_EQ(Rows(image), GetParam().displayed);
    EXPECT_EQ(image.metadata.orientation, 1);
    EXPECT_EQ(image.stride % 4, 0u);
    // Orientations 5 to 8 exchange rows and columns, so 3 x 2 becomes 2 x 3 and the resolutions
    // change places; 1 to 4 keep both.
    const bool transposed = GetParam().orientation >= 5;
    EXPECT_EQ(image.width, transposed ? 2u : 3u);
    EXPECT_EQ(image.metadata.dpiX, transposed ? 100 : 300);
  }
}

// Each string follows from abc/def. Orientation 6 is a quarter turn clockwise: the left column
// read upwards becomes the top row, giving da, then eb, then fc.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation,
                         ::testing::Values(OrientationCase{1, "abc/def"}, OrientationCase{2, "cba/fed"},
                                           OrientationCase{3, "fed/cba"}, OrientationCase{4, "def/abc"},
                                           OrientationCase{5, "ad/be/cf"}, OrientationCase{6, "da/eb/fc"},
                                           OrientationCase{7, "fc/eb/da"}, OrientationCase{8, "cf/be/ad"}));

TEST(OrientationBudget, OutOfMemoryLeavesTheImageAsItWas) {
  DecodedImage image = Labelled(PixelLayout::Bgr24, 6);
  const std::size_t limit = qel::memory::Limit();
  // Set after the image is allocated, leaving room for one more byte, so the second buffer that a
  // transposing turn needs cannot be had.
  qel::memory::SetLimit(qel::memory::InUse() + 1);
  EXPECT_EQ(qel::codecs::ApplyOrientation(image), DecodeStatus::OutOfMemory);
  // The limit outlives this test, so it is put back at once. The check above is an EXPECT, which
  // lets this line run even when it fails.
  qel::memory::SetLimit(limit);
  EXPECT_EQ(Rows(image), "abc/def");
  // Orientation 6 still stands beside the unturned pixels, so the image is still described
  // correctly after the failure.
  EXPECT_EQ(image.metadata.orientation, 6);
}

TEST(OrientationFromFile, ExifSixIsReadAndTurnedUpright) {
  const auto stored = codec_test::MakeGradient(64, 32, PixelLayout::Bgr24);
  qel::codecs::ImageMetadata metadata;
  // The orientation reaches the file only through this EXIF block; the metadata's own orientation
  // field is not set here.
  metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  qel::codecs::EncodeOptions options;
  options.format = qel::codecs::FileFormat::Png;
  const auto bytes = codec_test::Encode(stored.View(), options, &metadata);
  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(bytes, image, true), DecodeStatus::Ok);
  // Decoding only reports the orientation. The pixels stay as stored until ApplyOrientation turns
  // them.
  ASSERT_EQ(image.metadata.orientation, 6);
  ASSERT_EQ(qel::codecs::ApplyOrientation(image), DecodeStatus::Ok);
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 64u);
  // The EXIF block must be changed along with the field, or a file saved with this metadata would
  // be turned a second time by its viewer.
  EXPECT_EQ(qel::codecs::ReadExifOrientation(image.metadata.exif), 1);
  // Displayed (x, y) comes from stored (y, height - 1 - x).
  for (std::uint32_t y : {0u, 17u, 63u})
    for (std::uint32_t x : {0u, 9u, 31u})
      EXPECT_EQ(0, std::memcmp(image.pixels.data() + y * image.stride + x * 3, stored.Pixel(y, 31 - x), 3));
}

}  // namespace

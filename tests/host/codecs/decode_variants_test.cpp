// Decoding the variants each format allows: files from another tool (checked-in fixtures) and
// hand-made PNG and BMP files covering bit depths, palettes, tRNS, bitfields, RLE and row order.
#include <array>
#include <fstream>
#include <iterator>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/file_builders.h"

namespace {

using codec_test::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;

using Bgra = std::array<int, 4>;  // blue, green, red, alpha (alpha 255 for BGR images)

// Finds a pixel through the stride, not width times pixel size, because rows may carry padding.
// Bgr24 pixels have no alpha byte, so 255 is filled in and one expected value type serves both
// layouts. The coordinates are not checked: callers must first have asserted the image size.
Bgra PixelOf(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t bytes = image.layout == PixelLayout::Bgra32 ? 4 : 3;
  const std::uint8_t* p = image.pixels.data() + y * image.stride + x * bytes;
  return {p[0], p[1], p[2], bytes == 4 ? p[3] : 255};
}

// The tolerance is inclusive and applies to each channel separately, alpha included, so 0 demands
// an exact match.
bool Near(const Bgra& a, const Bgra& b, int tolerance) {
  for (int c = 0; c < 4; ++c)
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  return true;
}

std::string Show(const Bgra& p) {
  return "[" + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
         std::to_string(p[3]) + "]";
}

// --- files written by another tool ---------------------------------------------------------------

struct FixtureCase {
  const char* file;
  FileFormat format;
  PixelLayout layout;
  // Largest difference allowed per channel: 0 for the fixtures expected exactly, 3 for the JPEGs,
  // which are lossy, and 2 for greyalpha16.png.
  int tolerance;
  // Expected at (0,2) red, (13,2) and (23,2) on the ramp, (0,14) in the grey band.
  Bgra red, rampLow, rampHigh, band;
};

class Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Fixture, DecodesToTheKnownColours) {
  const FixtureCase& test = GetParam();
  DecodedImage image;
  // The source directory comes from a build macro, so the fixtures are found whatever the working
  // directory is.
  const std::string path = std::string(QEL_SOURCE_DIR) + "/tests/host/codecs/fixtures/" + test.file;
  ASSERT_EQ(qel::codecs::DecodeFile(path, {}, image), DecodeStatus::Ok);
  EXPECT_EQ(image.format, test.format);
  // The size is asserted rather than expected, because the probes below read up to column 23 and
  // row 14 and would run outside a smaller image.
  ASSERT_EQ(image.width, 24u);
  ASSERT_EQ(image.height, 16u);
  EXPECT_EQ(image.layout, test.layout);
  const std::pair<std::array<std::uint32_t, 2>, Bgra> probes[] = {
      {{0, 2}, test.red}, {{13, 2}, test.rampLow}, {{23, 2}, test.rampHigh}, {{0, 14}, test.band}};
  for (const auto& [at, expected] : probes) {
    const Bgra actual = PixelOf(image, at[0], at[1]);
    EXPECT_TRUE(Near(actual, expected, test.tolerance))
        << "at " << at[0] << "," << at[1] << ": " << Show(actual) << " expected " << Show(expected);
  }
}

constexpr Bgra kRed{30, 20, 220, 255}, kRampLow{151, 130, 0, 255}, kRampHigh{71, 230, 0, 255},
    kBand{128, 128, 128, 255};
// Luma of the same colours, as grey files hold them.
constexpr Bgra kRedGrey{81, 81, 81, 255}, kRampLowGrey{93, 93, 93, 255}, kRampHighGrey{143, 143, 143, 255};

// The 1-bit file can hold only black and white, so the lumas 81 and 93 are expected as 0, and 143
// and 128 as 255. The two files with a transparent band differ in what lies under alpha 0:
// greyalpha16.png keeps its grey 128, while the GIF's transparent pixels come out as all zeros.
INSTANTIATE_TEST_SUITE_P(
    OtherTools, Fixture,
    ::testing::Values(
        FixtureCase{"cmyk.jpg", FileFormat::Jpeg, PixelLayout::Bgr24, 3, {25, 17, 189, 255}, {89, 77, 0, 255},
                    {64, 207, 0, 255}, {64, 64, 64, 255}},
        FixtureCase{"grey.jpg", FileFormat::Jpeg, PixelLayout::Bgr24, 3, kRedGrey, kRampLowGrey, kRampHighGrey, kBand},
        FixtureCase{"tiled.tif", FileFormat::Tiff, PixelLayout::Bgr24, 0, kRed, kRampLow, kRampHigh, kBand},
        FixtureCase{"palette.tif", FileFormat::Tiff, PixelLayout::Bgr24, 0, kRed, kRampLow, kRampHigh, kBand},
        FixtureCase{"rgb16.tif", FileFormat::Tiff, PixelLayout::Bgr24, 0, kRed, kRampLow, kRampHigh, kBand},
        FixtureCase{"rgb16.png", FileFormat::Png, PixelLayout::Bgr24, 0, kRed, kRampLow, kRampHigh, kBand},
        FixtureCase{"interlaced.png", FileFormat::Png, PixelLayout::Bgr24, 0, kRed, kRampLow, kRampHigh, kBand},
        FixtureCase{"grey1.png", FileFormat::Png, PixelLayout::Bgr24, 0, {0, 0, 0, 255}, {0, 0, 0, 255},
                    {255, 255, 255, 255}, {255, 255, 255, 255}},
        FixtureCase{"greyalpha16.png", FileFormat::Png, PixelLayout::Bgra32, 2, kRedGrey, kRampLowGrey, kRampHighGrey,
                    {128, 128, 128, 0}},
        FixtureCase{"trans_interlaced.gif", FileFormat::Gif, PixelLayout::Bgra32, 0, kRed, kRampLow, kRampHigh,
                    {0, 0, 0, 0}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "cmyk.jpg"
      // becomes "cmyk_jpg". The names must also stay unique within the suite.
      std::string name = info.param.file;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

// --- hand-made PNG variants ------------------------------------------------------------------------

struct PngCase {
  // Used unchanged as the test's name suffix, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  codec_test::PngContent content;
  PixelLayout layout;
  // Must hold exactly width * height entries, since the test compares its length with the decoded
  // area. Colours are blue first, although PNG stores red first.
  std::vector<Bgra> expected;  // row-major
};

class PngVariant : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngVariant, ExpandsToBgr) {
  const PngCase& test = GetParam();
  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(codec_test::MakePng(test.content), image), DecodeStatus::Ok);
  EXPECT_EQ(image.layout, test.layout);
  // Guards the loop: with the area equal to the number of expected pixels, each index below maps
  // to a pixel inside the image.
  ASSERT_EQ(image.width * image.height, test.expected.size());
  for (std::size_t i = 0; i < test.expected.size(); ++i) {
    // Turns the row-major index back into coordinates; in an image 3 wide, index 4 would be x 1, y
    // 1.
    const Bgra actual = PixelOf(image, static_cast<std::uint32_t>(i % image.width), static_cast<std::uint32_t>(i / image.width));
    EXPECT_EQ(actual, test.expected[i]) << "pixel " << i << " " << Show(actual);
  }
}

// The rows are packed samples without PNG's leading filter byte: four 2-bit pixels are passed as a
// single byte. The type is PNG's colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
// The transparency bytes are the tRNS content, which means alpha per entry for a palette and a key
// colour for grey or RGB.
codec_test::PngContent Png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, Bytes rows,
                        Bytes palette = {}, Bytes transparency = {}) {
  return {w, h, depth, type, std::move(rows), std::move(palette), std::move(transparency), {}};
}

// Samples are packed from the high bits down: 0x01 0x20 holds the 4-bit indices 0, 1, 2 and a
// padding nibble. A tRNS key takes two big-endian bytes per channel even at depth 8, so {0, 7} is
// grey 7. In rgba16 the samples FFFF, 0000, 8000, 4000 keep their high bytes 255, 0, 128, 64,
// which reads 128, 0, 255, 64 in blue, green, red, alpha order.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngVariant,
    ::testing::Values(
        // 2-bit grey 0..3 widens to 0, 85, 170, 255.
        PngCase{"grey2", Png(4, 1, 2, 0, {0b00011011}), PixelLayout::Bgr24,
                {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        // 4-bit palette with tRNS: entry 1 half transparent, entry 2 (past tRNS) opaque.
        PngCase{"palette4_trns", Png(3, 1, 4, 3, {0x01, 0x20}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {255, 128}),
                PixelLayout::Bgra32, {{30, 20, 10, 255}, {60, 50, 40, 128}, {90, 80, 70, 255}}},
        // 8-bit grey with a tRNS key: the key grey becomes transparent.
        PngCase{"grey_key", Png(2, 1, 8, 0, {7, 9}, {}, {0, 7}), PixelLayout::Bgra32,
                {{7, 7, 7, 0}, {9, 9, 9, 255}}},
        // RGB with a tRNS key colour.
        PngCase{"rgb_key", Png(2, 1, 8, 2, {1, 2, 3, 4, 5, 6}, {}, {0, 4, 0, 5, 0, 6}), PixelLayout::Bgra32,
                {{3, 2, 1, 255}, {6, 5, 4, 0}}},
        // 16-bit grey with alpha: the high bytes survive.
        PngCase{"grey_alpha16", Png(1, 1, 16, 4, {0x12, 0x00, 0x80, 0x00}), PixelLayout::Bgra32, {{18, 18, 18, 128}}},
        // 16-bit RGBA.
        PngCase{"rgba16", Png(1, 1, 16, 6, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}), PixelLayout::Bgra32,
                {{128, 0, 255, 64}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hand-made BMP variants ------------------------------------------------------------------------

struct BmpCase {
  const char* name;
  codec_test::BmpContent content;
  PixelLayout layout;
  // Given in display order whatever the stored row order, so a bottom-up file lists its rows here
  // in reverse of its pixel bytes.
  std::vector<Bgra> expected;  // row-major, top row first
};

class BmpVariant : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpVariant, DecodesAsDisplayed) {
  const BmpCase& test = GetParam();
  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(codec_test::MakeBmp(test.content), image), DecodeStatus::Ok);
  EXPECT_EQ(image.format, FileFormat::Bmp);
  EXPECT_EQ(image.layout, test.layout);
  // Keeps the coordinates computed from the index inside the decoded image.
  ASSERT_EQ(image.width * image.height, test.expected.size());
  for (std::size_t i = 0; i < test.expected.size(); ++i) {
    const Bgra actual = PixelOf(image, static_cast<std::uint32_t>(i % image.width), static_cast<std::uint32_t>(i / image.width));
    EXPECT_EQ(actual, test.expected[i]) << "pixel " << i << " " << Show(actual);
  }
}

// BMP palettes are already blue first, so the entries match kP0 to kP2 byte for byte, with the
// unused fourth byte replaced by alpha 255.
const Bytes kPalette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};  // three BGRX entries
// kClear is transparent black, the value expected where RLE data leaves a pixel unwritten.
constexpr Bgra kP0{10, 20, 30, 255}, kP1{40, 50, 60, 255}, kP2{70, 80, 90, 255}, kClear{0, 0, 0, 0};

// A negative height marks a top-down file. Compression 0 is uncompressed, 1 is RLE8, 2 is RLE4 and
// 3 is bitfields, whose masks are listed red, green, blue and then optionally alpha. Uncompressed
// pixel bytes must already include the padding of each row to four bytes: a 24-bit row one pixel
// wide is passed as 3 + 1 bytes.
codec_test::BmpContent Bmp(std::int32_t w, std::int32_t h, std::uint16_t bits, Bytes pixels, std::uint32_t compression = 0,
                        Bytes palette = {}, std::vector<std::uint32_t> masks = {}, std::uint32_t headerSize = 40) {
  codec_test::BmpContent content;
  content.width = w;
  content.height = h;
  content.bitCount = bits;
  content.pixels = std::move(pixels);
  content.compression = compression;
  content.palette = std::move(palette);
  // Counts four bytes per entry, so kPalette's 12 bytes give 3 and no palette gives 0. It has to
  // read the member, because the parameter has been moved from by now.
  content.coloursUsed = static_cast<std::uint32_t>(content.palette.size() / 4);
  content.masks = std::move(masks);
  content.headerSize = headerSize;
  return content;
}

// Indices are taken from the high bits first: 0b101 gives 1, 0, 1 and 0x21 0x00 gives 2, 1, 0. In
// RLE8, {0, 3} starts a literal run of three, followed by a pad byte to keep it even. In RLE4, {2,
// 0x12} writes 1 and 2, {0, 2, 1, 0} moves one right and none down, and {1, 0x22} writes a single
// 2. The 16-bit words are little-endian: 0x7C1F has red and blue at 31 and green at 0, and full
// fields widen to 255.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BmpVariant,
    ::testing::Values(
        // Bottom-up: the first stored row is the bottom one.
        BmpCase{"rgb24_bottom_up", Bmp(1, 2, 24, {1, 2, 3, 0, 4, 5, 6, 0}), PixelLayout::Bgr24,
                {{4, 5, 6, 255}, {1, 2, 3, 255}}},
        BmpCase{"rgb24_top_down", Bmp(1, -2, 24, {1, 2, 3, 0, 4, 5, 6, 0}), PixelLayout::Bgr24,
                {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        BmpCase{"palette1", Bmp(3, 1, 1, {0b10100000, 0, 0, 0}, 0, {10, 20, 30, 0, 40, 50, 60, 0}),
                PixelLayout::Bgr24, {kP1, kP0, kP1}},
        BmpCase{"palette4", Bmp(3, 1, 4, {0x21, 0x00, 0, 0}, 0, kPalette), PixelLayout::Bgr24, {kP2, kP1, kP0}},
        BmpCase{"palette8", Bmp(2, 1, 8, {2, 0, 0, 0}, 0, kPalette), PixelLayout::Bgr24, {kP2, kP0}},
        // RLE8: a run of two index-1 pixels, a literal run of three, end of bitmap.
        BmpCase{"rle8", Bmp(5, 1, 8, {2, 1, 0, 3, 2, 0, 1, 0, 0, 1}, 1, kPalette), PixelLayout::Bgr24,
                {kP1, kP1, kP2, kP0, kP1}},
        // RLE4 with a delta that skips a pixel: the skipped pixel is transparent.
        BmpCase{"rle4_delta", Bmp(4, 1, 4, {2, 0x12, 0, 2, 1, 0, 1, 0x22, 0, 1}, 2, kPalette), PixelLayout::Bgra32,
                {kP1, kP2, kClear, kP2}},
        // 16-bit without masks is 5-5-5.
        BmpCase{"rgb555", Bmp(1, 1, 16, {0x1F, 0x7C, 0, 0}), PixelLayout::Bgr24, {{255, 0, 255, 255}}},
        BmpCase{"rgb565_bitfields", Bmp(1, 1, 16, {0xE0, 0x07, 0, 0}, 3, {}, {0xF800, 0x07E0, 0x001F}),
                PixelLayout::Bgr24, {{0, 255, 0, 255}}},
        // 32-bit BI_RGB: the fourth byte is not alpha.
        BmpCase{"rgb32", Bmp(1, 1, 32, {1, 2, 3, 0}), PixelLayout::Bgr24, {{1, 2, 3, 255}}},
        BmpCase{"argb32_bitfields", Bmp(1, 1, 32, {1, 2, 3, 4}, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 108),
                PixelLayout::Bgra32, {{1, 2, 3, 4}}},
        BmpCase{"core_header", [] {
                  // The 12 selects the old core header, which has 16-bit dimensions and no
                  // compression field, so the other arguments keep their plain values.
                  codec_test::BmpContent content = Bmp(1, 1, 24, {9, 8, 7, 0}, 0, {}, {}, 12);
                  return content;
                }(),
                PixelLayout::Bgr24, {{9, 8, 7, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpResolution, PelsPerMetreBecomeDpi) {
  codec_test::BmpContent content = Bmp(1, 1, 24, {1, 2, 3, 0});
  // 11811 pixels per metre * 0.0254 metres per inch is 299.9994, because the header holds whole
  // numbers only. That is why the checks below allow a small difference.
  content.pelsPerMetre = 11811;  // 300 dpi
  const Bytes bytes = codec_test::MakeBmp(content);
  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(bytes, image, true), DecodeStatus::Ok);
  EXPECT_NEAR(image.metadata.dpiX, 300.0, 0.05);
  EXPECT_NEAR(image.metadata.dpiY, 300.0, 0.05);
}

TEST(RowAlignment, RowsArePaddedAsAsked) {
  // Five BGR pixels take 15 bytes, a row length that is not a multiple of 4 or 16, so those
  // alignments really have to add padding.
  const auto source = codec_test::MakeGradient(5, 3, PixelLayout::Bgr24);
  qel::codecs::EncodeOptions encode;
  const auto bytes = codec_test::Encode(source.View(), encode);
  for (std::size_t alignment : {1u, 4u, 16u}) {
    qel::codecs::DecodeOptions options;
    options.rowAlignment = alignment;
    DecodedImage image;
    ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image), DecodeStatus::Ok);
    // Rounds 15 up to the next multiple: 15 for alignment 1, and 16 for both 4 and 16.
    EXPECT_EQ(image.stride, (15 + alignment - 1) / alignment * alignment);
    // The pixels must match exactly at each alignment, which also requires the default encode
    // options to be lossless.
    EXPECT_EQ(codec_test::MaxDifference(source, image, false), 0);
  }
}

// An animated WebP (VP8X + ANIM + two ANMF frames) wrapped by hand around a lossless frame that
// our encoder wrote: the first frame is the image.
TEST(WebpAnimation, FirstFrameIsDecoded) {
  const auto frame = codec_test::MakeNoise(6, 4, PixelLayout::Bgra32, 21);
  qel::codecs::EncodeOptions options;
  options.format = FileFormat::Webp;
  options.losslessWebp = true;
  const Bytes still = codec_test::Encode(frame.View(), options);
  // The RIFF header takes 12 bytes ("RIFF", size, "WEBP"), so the first chunk's type is at offset
  // 12. Finding VP8L there shows the encoder wrote the simple form without a VP8X chunk, which the
  // slice below depends on: an ANMF chunk cannot contain a VP8X.
  ASSERT_EQ(std::string(still.begin() + 12, still.begin() + 16), "VP8L");
  const Bytes bitstream(still.begin() + 12, still.end());  // the VP8L chunk, header included

  // Appends the low 24 bits in little-endian order, the width WebP uses for canvas sizes, frame
  // positions and durations; 100 becomes 0x64, 0, 0.
  auto put24 = [](Bytes& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
  };
  // Writes a RIFF chunk: a four-character type, the payload size and the payload. An odd payload
  // gets a zero byte that the size does not count, so three bytes of data are recorded as 3 but
  // occupy 4, keeping the next chunk on an even offset.
  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    out.insert(out.end(), type, type + 4);
    codec_test::PutLittle32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
  };
  Bytes body = {'W', 'E', 'B', 'P'};
  Bytes vp8x = {0x12, 0, 0, 0};  // animation and alpha
  // WebP stores the canvas width and height minus one, so 5 and 3 mean 6 by 4, the size of the
  // noise image. The frame headers below use the same form.
  put24(vp8x, 5);
  put24(vp8x, 3);
  chunk(body, "VP8X", vp8x);
  // Four bytes of background colour, then a 16-bit loop count where 0 means repeat forever.
  chunk(body, "ANIM", {0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 2; ++i) {
    // A frame's payload is its x and y, width and height minus one, duration in milliseconds and a
    // flag byte, followed by the complete image chunk. At 0, 0 with the full size, the frame
    // covers the whole canvas.
    Bytes anmf;
    put24(anmf, 0);
    put24(anmf, 0);
    put24(anmf, 5);
    put24(anmf, 3);
    put24(anmf, 100);
    // Without blending the frame replaces the canvas pixels, so partly transparent noise keeps its
    // stored colour and alpha and can be compared exactly.
    anmf.push_back(0x02);  // no blending
    anmf.insert(anmf.end(), bitstream.begin(), bitstream.end());
    chunk(body, "ANMF", anmf);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows it, including "WEBP" but not the 8 bytes of "RIFF" and the
  // size itself; body starts at "WEBP", so its length is the right value.
  codec_test::PutLittle32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());

  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(file, image), DecodeStatus::Ok);
  EXPECT_EQ(image.layout, PixelLayout::Bgra32);
  // Lossless, so every pixel but those with alpha 0 (whose colour the canvas may clear) is exact.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) {
      const Bgra actual = PixelOf(image, x, y);
      const std::uint8_t* expected = frame.Pixel(x, y);
      // Alpha is checked even where it is 0, since only the colour of such pixels may change.
      EXPECT_EQ(actual[3], expected[3]);
      if (expected[3] != 0) {
        EXPECT_EQ(actual, (Bgra{expected[0], expected[1], expected[2], expected[3]}));
      }
    }
}

}  // namespace

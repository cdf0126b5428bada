// The format table and the row converter: the sizes the module relies on, the byte layout of each
// format, round trips through every format pair, and the pairs that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/pixels/image_format.h"
#include "host/pixels/row_conversion.h"
#include "include/BitsPerPixel.h"

namespace {

using qel::pixels::Bgra;
using qel::pixels::ConvertRow;

TEST(PixelFormats, BitsPerPixelIsTheModulesTableForEveryValue) {
  const struct {
    int value;
    int bits;
  } cases[] = {{-1, 0}, {0, 32}, {1, 32}, {2, 32}, {3, 24}, {4, 24}, {5, 8}, {6, 1},
               {7, 0},  {8, 8},  {9, 32}, {10, 16}, {11, 0}, {255, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(BitsPerPixel(static_cast<ImageFormat>(c.value)), c.bits) << c.value;
    EXPECT_EQ(qel::pixels::BitsPerPixel(c.value), c.bits) << c.value;
    if (c.bits != 0) {
      // A bitmap's rows are the table's size, padded to 4 bytes.
      const BitmapBuffer bitmap(13, 2, 0, static_cast<ImageFormat>(c.value), 96, 0, nullptr, false);
      EXPECT_EQ(bitmap.rowBytes(), (13u * c.bits + 7) / 8) << c.value;
      EXPECT_EQ(bitmap.stride % 4, 0u) << c.value;
    }
  }
}

std::vector<std::uint8_t> BgraRow(const std::vector<Bgra>& pixels) {
  std::vector<std::uint8_t> row;
  for (const Bgra& p : pixels) row.insert(row.end(), {p.b, p.g, p.r, p.a});
  return row;
}

// Opaque red, then half-transparent white, in each format: the layouts the engine documents.
TEST(PixelFormats, EachFormatLaysOutItsBytesAsDocumented) {
  const std::vector<Bgra> source = {{0, 0, 255, 255}, {255, 255, 255, 128}};
  const struct {
    ImageFormat format;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {Bgra32, {0, 0, 255, 255, 255, 255, 255, 128}},
      {Bgrx32, {0, 0, 255, 255, 255, 255, 255, 255}},
      {Rgba32, {255, 0, 0, 255, 255, 255, 255, 128}},
      {Bgr24, {0, 0, 255, 255, 255, 255}},
      {Bgr24Alt, {0, 0, 255, 255, 255, 255}},
      {Grey8, {76, 255}},
      {Mono1, {0x40}},  // red is darker than mid-grey: black; white: the second bit
      {Cmyk32, {0, 255, 255, 0, 0, 0, 0, 0}},
      {Bgr565, {0x00, 0xF8, 0xFF, 0xFF}},
  };
  const std::vector<std::uint8_t> in = BgraRow(source);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.bytes.size(), 0);
    ConvertRow(in.data(), Bgra32, nullptr, out.data(), c.format, source.size());
    EXPECT_EQ(out, c.bytes) << "format " << c.format;
  }
}

// How far each format may move a colour (per channel), and whether it keeps alpha.
int Tolerance(ImageFormat format) {
  switch (format) {
    case Bgr565: return 4;   // 5 or 6 bits a channel, rounded to nearest
    case Cmyk32: return 1;   // ink fractions rounded
    default: return 0;
  }
}

const std::vector<Bgra>& Colours() {
  static const std::vector<Bgra> colours = {{0, 0, 0, 255},     {255, 255, 255, 255}, {0x33, 0x66, 0xCC, 255},
                                            {200, 10, 90, 0},   {1, 254, 127, 77},    {128, 128, 128, 255},
                                            {17, 200, 255, 255}, {250, 3, 60, 200},    {90, 90, 91, 255}};
  return colours;
}

// What a format keeps of a colour, by the definitions: grey is the luma, mono its threshold.
Bgra Kept(ImageFormat format, Bgra c) {
  if (!qel::pixels::HasAlpha(format)) c.a = 255;
  if (format == Grey8 || format == Mono1) {
    auto luma = static_cast<std::uint8_t>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000);
    if (format == Mono1) luma = luma >= 128 ? 255 : 0;
    c.r = c.g = c.b = luma;
  }
  return c;
}

void ExpectNear(Bgra got, Bgra want, int tolerance, const std::string& what) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << what << " red " << int(got.r) << " for " << int(want.r);
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << what << " green " << int(got.g) << " for " << int(want.g);
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << what << " blue " << int(got.b) << " for " << int(want.b);
  EXPECT_EQ(got.a, want.a) << what << " alpha";
}

std::vector<std::uint8_t> RowIn(ImageFormat format, const std::vector<Bgra>& colours, qel_palette& palette) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(qel::pixels::RowBytes(format, colours.size())) + 1, 0xA5);
  if (format == Palette8) {
    palette.count = static_cast<std::uint32_t>(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const Bgra& c = colours[i];
      palette.entries[i] = 0xFF000000u | c.r << 16 | c.g << 8 | c.b;
      row[i] = static_cast<std::uint8_t>(i);
    }
    return row;
  }
  const std::vector<std::uint8_t> in = BgraRow(colours);
  ConvertRow(in.data(), Bgra32, nullptr, row.data(), format, colours.size());
  return row;
}

// Every format the library makes into every format it can write, and back: the colour each pixel
// reads as in the source format survives, within what the target keeps.
TEST(PixelFormats, EveryPairConvertsEveryPixelAndStaysInsideTheRow) {
  const std::vector<Bgra>& colours = Colours();
  const std::size_t width = colours.size();
  for (const auto& from : qel::pixels::kFormats) {
    qel_palette palette;
    const std::vector<std::uint8_t> source = RowIn(from.format, colours, palette);
    for (std::size_t x = 0; x < width; ++x) {
      const Bgra read = qel::pixels::PixelAt(source.data(), from.format, &palette, x);
      ExpectNear(read, Kept(from.format, colours[x]), Tolerance(from.format),
                 std::string(from.name) + " pixel " + std::to_string(x));
    }
    for (const auto& to : qel::pixels::kFormats) {
      const std::string what = std::string(from.name) + " to " + to.name;
      if (to.format == Palette8) {
        EXPECT_FALSE(qel::pixels::CanConvert(from.format, to.format)) << what;
        continue;
      }
      ASSERT_TRUE(qel::pixels::CanConvert(from.format, to.format)) << what;
      const std::size_t bytes = static_cast<std::size_t>(qel::pixels::RowBytes(to.format, width));
      std::vector<std::uint8_t> converted(bytes + 1, 0x5A);
      ConvertRow(source.data(), from.format, &palette, converted.data(), to.format, width);
      EXPECT_EQ(converted[bytes], 0x5A) << what << ": wrote past the row";
      for (std::size_t x = 0; x < width; ++x) {
        const Bgra inSource = qel::pixels::PixelAt(source.data(), from.format, &palette, x);
        const Bgra inTarget = qel::pixels::PixelAt(converted.data(), to.format, nullptr, x);
        ExpectNear(inTarget, Kept(to.format, inSource), Tolerance(to.format), what + " pixel " + std::to_string(x));
      }
    }
  }
}

TEST(PixelFormats, MonoPixelsAreReadFromTheirOwnBitAtAnyColumn) {
  // 1 = white, most significant bit first: columns 0, 3, 8 and 10 are white.
  const std::uint8_t row[] = {0x90, 0xA0};
  for (std::size_t x = 0; x < 11; ++x) {
    const bool white = x == 0 || x == 3 || x == 8 || x == 10;
    EXPECT_EQ(qel::pixels::PixelAt(row, Mono1, nullptr, x).g, white ? 255 : 0) << x;
  }
  std::uint8_t written[2] = {0, 0};
  ConvertRow(row, Mono1, nullptr, written, Mono1, 11);
  EXPECT_EQ(written[0], 0x90);
  EXPECT_EQ(written[1] & 0xE0, 0xA0);
}

TEST(PixelFormats, DroppingAlphaInPlaceEqualsACopy) {
  // Longer than one conversion run, so that runs after the first are moved too.
  std::vector<Bgra> pixels(700);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                 static_cast<std::uint8_t>(i * 3)};
  std::vector<std::uint8_t> row = BgraRow(pixels);
  std::vector<std::uint8_t> copy(pixels.size() * 3);
  ConvertRow(row.data(), Bgra32, nullptr, copy.data(), Bgr24, pixels.size());
  ConvertRow(row.data(), Bgra32, nullptr, row.data(), Bgr24, pixels.size());
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), row.begin()));
}

TEST(PixelFormats, RedAndBlueSwapInPlaceKeepingGreenAndAlpha) {
  std::uint8_t three[] = {1, 2, 3, 4, 5, 6};
  qel::pixels::SwapRedAndBlue(three, three, 2, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(three, three + 6), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  std::uint8_t four[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t swapped[8] = {};
  qel::pixels::SwapRedAndBlue(four, swapped, 2, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(swapped, swapped + 8), (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(PixelFormats, PairsThatCannotBeConvertedLeaveTheRowAlone) {
  const std::uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int refused[][2] = {{Bgr24, Palette8}, {Unknown, Bgr24}, {Bgr24, Unknown}, {11, Bgr24}, {Bgra32, -1}};
  for (const auto& pair : refused) {
    EXPECT_FALSE(qel::pixels::CanConvert(pair[0], pair[1]));
    std::uint8_t out[8] = {};
    ConvertRow(source, static_cast<ImageFormat>(pair[0]), nullptr, out, static_cast<ImageFormat>(pair[1]), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(8, 0)) << pair[0] << " to " << pair[1];
  }
}

}  // namespace

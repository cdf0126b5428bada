// Decoded colours agree with the file's embedded profile: grey and CMYK pixels come out as the
// sRGB a colour-managed reader would show (within dE 2, compared through Little CMS), tagged with a
// profile that describes them; RGB files keep theirs; refused profiles are an error, never a crash.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/colour_fixtures.h"
#include "host/codecs/common/image_codecs.h"
#include "host/colour/colour_profile.h"

namespace {

using colourtest::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeOptions;
using qel::codecs::DecodeStatus;
using qel::codecs::StoredColour;

DecodeStatus Decode(const Bytes& file, DecodedImage& image, bool metadata = true) {
  DecodeOptions options;
  options.readMetadata = metadata;
  return qel::codecs::DecodeMemory(file.data(), file.size(), options, image);
}

// The decoded pixels as RGB bytes, packed, for Lab through a profile.
Bytes DecodedRgb(const DecodedImage& image) {
  Bytes rgb;
  const std::size_t pixelBytes = image.layout == qel::codecs::PixelLayout::Bgra32 ? 4 : 3;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixels.data() + y * image.stride + x * pixelBytes;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return rgb;
}

Bytes GreyPng(const Bytes& greys, std::uint32_t width, std::uint32_t height, const Bytes& profile) {
  codec_test::PngContent content;
  content.width = width;
  content.height = height;
  content.colourType = 0;
  content.rows = greys;
  if (!profile.empty()) content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  return codec_test::MakePng(content);
}

Bytes CmykTiff(std::uint32_t width, std::uint32_t height, const Bytes& samples, const Bytes& profile) {
  char name[] = "/tmp/qel-cmyk-XXXXXX";
  const int descriptor = mkstemp(name);
  EXPECT_GE(descriptor, 0);
  close(descriptor);
  TIFF* tiff = TIFFOpen(name, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
  if (!profile.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  for (std::uint32_t y = 0; y < height; ++y)
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(samples.data() + std::size_t{y} * width * 4), y, 0);
  TIFFClose(tiff);
  std::ifstream in(name, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(name);
  return bytes;
}

// The profile with every tag's data offset pointing far past its end.
Bytes TagsPastTheEnd(Bytes profile) {
  const std::uint32_t count = std::uint32_t{profile[128]} << 24 | profile[129] << 16 | profile[130] << 8 | profile[131];
  for (std::uint32_t i = 0; i < count && 132 + i * 12 + 12 <= profile.size(); ++i)
    for (int b = 0; b < 4; ++b) profile[132 + i * 12 + 4 + b] = 0xF0;
  return profile;
}

// A profile of nothing but a header, of the device class and colour space given (four letters
// each), naming the rendering intent given: Little CMS opens it, and it has no tag to convert with.
Bytes HeaderOnlyProfile(const char* deviceClass, const char* space, std::uint32_t intent) {
  Bytes profile(132, 0);
  profile[3] = 132;
  profile[8] = 0x02;
  profile[9] = 0x10;
  std::memcpy(&profile[12], deviceClass, 4);
  std::memcpy(&profile[16], space, 4);
  std::memcpy(&profile[20], "XYZ ", 4);
  std::memcpy(&profile[36], "acsp", 4);
  for (int b = 0; b < 4; ++b) profile[64 + b] = static_cast<std::uint8_t>(intent >> (24 - 8 * b));
  return profile;
}

// The profile with its header's rendering intent replaced.
Bytes WithIntent(Bytes profile, std::uint32_t intent) {
  for (int b = 0; b < 4; ++b) profile[64 + b] = static_cast<std::uint8_t>(intent >> (24 - 8 * b));
  return profile;
}

Bytes GreyJpeg(const Bytes& greys, std::uint32_t width, std::uint32_t height, const Bytes& profile) {
  return codec_test::LibjpegFile(width, height, 1, JCS_GRAYSCALE, greys, profile,
                                 [](jpeg_compress_struct& info) { jpeg_set_quality(&info, 100, TRUE); });
}

// The sRGB profile the decoder tagged its pixels with opens as RGB.
void ExpectTaggedSrgb(const DecodedImage& image) {
  EXPECT_TRUE(image.metadata.convertedToSrgb);
  EXPECT_EQ(image.metadata.icc, qel::colour::SrgbProfileBytes());
  EXPECT_EQ(qel::colour::Profile::Open(image.metadata.icc).space(), qel::colour::ProfileSpace::Rgb);
}

TEST(ColourManagement, CmykFilesShowTheirProfilesColours) {
  const Bytes profile = colourtest::SquaredCmykProfile();
  std::uint32_t width = 0, height = 0;
  const Bytes inks = colourtest::CmykAreas(width, height);
  const Bytes inverted = colourtest::AdobeInverted(inks);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"Adobe JPEG (inverted)", colourtest::CmykJpeg(width, height, inverted, true, profile)},
      {"plain JPEG", colourtest::CmykJpeg(width, height, inks, false, profile)},
      {"TIFF", CmykTiff(width, height, inks, profile)},
  };
  // Area centres, away from JPEG's block edges.
  const std::vector<cmsCIELab> expected = colourtest::ToLab(profile, TYPE_CMYK_8, inks.data(), inks.size() / 4);
  for (const Case& test : cases) {
    DecodedImage image;
    ASSERT_EQ(Decode(test.file, image), DecodeStatus::Ok) << test.name;
    EXPECT_EQ(image.metadata.storedColour, StoredColour::Cmyk) << test.name;
    ExpectTaggedSrgb(image);
    const std::vector<cmsCIELab> shown = colourtest::ToLab(image.metadata.icc, TYPE_RGB_8, DecodedRgb(image).data(),
                                                           std::size_t{width} * height);
    double largest = 0;
    for (std::uint32_t area = 0; area < 8; ++area) {
      const std::size_t at = std::size_t{(area / 4) * 8 + 4} * width + (area % 4) * 8 + 4;
      largest = std::max(largest, cmsDeltaE(&expected[at], &shown[at]));
    }
    EXPECT_LE(largest, 2.0) << test.name;
  }
}

TEST(ColourManagement, CmykWithoutAProfileUsesTheInkFormulaAndCarriesNoProfile) {
  std::uint32_t width = 0, height = 0;
  const Bytes inks = colourtest::CmykAreas(width, height);
  DecodedImage image;
  ASSERT_EQ(Decode(colourtest::CmykJpeg(width, height, inks, false, {}), image), DecodeStatus::Ok);
  EXPECT_TRUE(image.metadata.icc.empty());
  EXPECT_FALSE(image.metadata.convertedToSrgb);
  // Pure cyan ink (area 1) is sky blue by the formula: no red, full green and blue.
  const std::uint8_t* cyan = image.pixels.data() + 4 * image.stride + 12 * 3;
  EXPECT_NEAR(cyan[2], 0, 3);
  EXPECT_NEAR(cyan[1], 255, 3);
  EXPECT_NEAR(cyan[0], 255, 3);
}

TEST(ColourManagement, GreyWithAProfileBecomesItsSrgbColour) {
  const Bytes profile = colourtest::LinearGreyProfile();
  Bytes greys(16 * 2);
  for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = static_cast<std::uint8_t>(i * 8 + 1);  // 1, 9, ...: dark greys too
  for (const bool metadata : {true, false}) {
    DecodedImage image;
    ASSERT_EQ(Decode(GreyPng(greys, 16, 2, profile), image, metadata), DecodeStatus::Ok);
    EXPECT_EQ(image.metadata.storedColour, StoredColour::Grey);
    EXPECT_TRUE(image.metadata.convertedToSrgb);
    const std::vector<cmsCIELab> expected = colourtest::ToLab(profile, TYPE_GRAY_8, greys.data(), greys.size());
    const std::vector<cmsCIELab> shown = colourtest::ToLab({}, TYPE_RGB_8, DecodedRgb(image).data(), greys.size());
    EXPECT_LE(colourtest::LargestDifference(expected, shown), 2.0) << metadata;
    // Linear 128 is sRGB's 188: the profile was not ignored.
    const std::uint8_t* mid = image.pixels.data() + 16 * 3;
    EXPECT_NEAR(mid[1], 188, 2);
    EXPECT_EQ(mid[0], mid[1]);
    EXPECT_EQ(mid[2], mid[1]);
    if (metadata) ExpectTaggedSrgb(image);
  }
}

// 16-bit greys go through the profile at 16 bits and are reduced after: the dark tones of a linear
// profile, which 8 bits would lump into a few steps, keep their lightness (with alpha, too).
TEST(ColourManagement, SixteenBitGreyIsConvertedBeforeItIsReduced) {
  const Bytes profile = colourtest::LinearGreyProfile();
  constexpr std::uint32_t kCount = 64;
  std::vector<std::uint16_t> greys(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) greys[i] = static_cast<std::uint16_t>(i * 40);  // 0 .. 2520 of 65535
  const std::vector<cmsCIELab> expected =
      colourtest::ToLab(profile, TYPE_GRAY_16, reinterpret_cast<const std::uint8_t*>(greys.data()), kCount);
  for (const bool alpha : {false, true}) {
    codec_test::PngContent content;
    content.width = kCount;
    content.bitDepth = 16;
    content.colourType = alpha ? 4 : 0;
    for (const std::uint16_t grey : greys) {
      content.rows.insert(content.rows.end(),
                          {static_cast<std::uint8_t>(grey >> 8), static_cast<std::uint8_t>(grey)});
      if (alpha) content.rows.insert(content.rows.end(), {0x80, 0x00});
    }
    content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
    DecodedImage image;
    ASSERT_EQ(Decode(codec_test::MakePng(content), image), DecodeStatus::Ok);
    EXPECT_TRUE(image.metadata.convertedToSrgb);
    EXPECT_EQ(image.metadata.storedBits, 16);
    ExpectTaggedSrgb(image);
    const std::vector<cmsCIELab> shown = colourtest::ToLab({}, TYPE_RGB_8, DecodedRgb(image).data(), kCount);
    // Reduced to 8 bits first, these greys fall on the steps of linear 1/255: up to 1.7 dE away;
    // sRGB's 8-bit steps near black are a quarter of that.
    EXPECT_LE(colourtest::LargestDifference(expected, shown), 0.6) << "alpha " << alpha;
    if (alpha) {
      EXPECT_EQ(image.pixels.data()[3], 128);
    }
  }
}

TEST(ColourManagement, RgbFilesKeepTheirProfileAndPixels) {
  const Bytes profile = colourtest::LinearRgbProfile();
  codec_test::PngContent content;
  content.width = 2;
  content.rows = {10, 20, 30, 200, 100, 50};
  content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  DecodedImage image;
  ASSERT_EQ(Decode(codec_test::MakePng(content), image), DecodeStatus::Ok);
  EXPECT_EQ(image.metadata.icc, profile);
  EXPECT_FALSE(image.metadata.convertedToSrgb);
  EXPECT_EQ(DecodedRgb(image), (Bytes{10, 20, 30, 200, 100, 50}));
}

TEST(ColourManagement, RefusedOrMismatchedProfilesAreReported) {
  std::uint32_t width = 0, height = 0;
  const Bytes inks = colourtest::CmykAreas(width, height);
  Bytes srgb = qel::colour::SrgbProfileBytes();
  Bytes garbage(600);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Bytes lyingSize = srgb;
  lyingSize[0] = 0x7F;  // a header that claims 2 GiB
  Bytes hugeTagCount = srgb;
  hugeTagCount[128] = hugeTagCount[129] = 0xFF;
  Bytes truncated(srgb.begin(), srgb.begin() + 200);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"CMYK JPEG with bytes that are no profile", colourtest::CmykJpeg(width, height, inks, true, garbage)},
      {"CMYK JPEG with an RGB profile", colourtest::CmykJpeg(width, height, inks, true, srgb)},
      {"CMYK JPEG with a lying profile size", colourtest::CmykJpeg(width, height, inks, true, lyingSize)},
      {"CMYK JPEG with a huge tag count", colourtest::CmykJpeg(width, height, inks, true, hugeTagCount)},
      {"CMYK JPEG with a truncated profile", colourtest::CmykJpeg(width, height, inks, true, truncated)},
      {"CMYK TIFF with a grey profile", CmykTiff(width, height, inks, colourtest::LinearGreyProfile())},
      // A header naming an intent past the library's table of four was read out of bounds (a crash).
      {"grey JPEG with a tagless profile of intent 2^31 - 1",
       GreyJpeg(Bytes(64, 90), 8, 8, HeaderOnlyProfile("mntr", "GRAY", 0x7FFFFFFF))},
      {"grey JPEG with a tagless profile", GreyJpeg(Bytes(64, 90), 8, 8, HeaderOnlyProfile("mntr", "GRAY", 0))},
      {"CMYK JPEG with a tagless profile of intent 2^31 - 1",
       colourtest::CmykJpeg(width, height, inks, true, HeaderOnlyProfile("prtr", "CMYK", 0x7FFFFFFF))},
      {"CMYK TIFF with a tagless profile of intent 2^31 - 1",
       CmykTiff(width, height, inks, HeaderOnlyProfile("prtr", "CMYK", 0x7FFFFFFF))},
      {"grey JPEG with a device-link profile", GreyJpeg(Bytes(64, 90), 8, 8, HeaderOnlyProfile("link", "GRAY", 0))},
  };
  for (const Case& test : cases) {
    for (const bool metadata : {true, false}) {
      DecodedImage image;
      EXPECT_EQ(Decode(test.file, image, metadata), DecodeStatus::BadProfile) << test.name;
      EXPECT_TRUE(image.pixels.empty()) << test.name;
    }
  }
  EXPECT_NE(std::string(qel::codecs::DescribeStatus(DecodeStatus::BadProfile)).find("profile"), std::string::npos);

  // An RGB file's pixels do not depend on its profile: a profile whose tags point past its end
  // fails only a reader that asked for the metadata (which would carry it on).
  qel::codecs::ImageMetadata written;
  written.icc = TagsPastTheEnd(srgb);
  qel::codecs::EncodeOptions options;
  options.format = qel::codecs::FileFormat::Jpeg;
  const Bytes pixels(4 * 4 * 3, 90);
  const Bytes jpeg = codec_test::Encode({pixels.data(), 4, 4, 12, qel::codecs::PixelLayout::Bgr24}, options, &written);
  DecodedImage image;
  EXPECT_EQ(Decode(jpeg, image, true), DecodeStatus::BadProfile);
  EXPECT_EQ(Decode(jpeg, image, false), DecodeStatus::Ok);
  // An RGB profile of nothing but a header, with a wild intent, is refused the same way.
  written.icc = HeaderOnlyProfile("mntr", "RGB ", 0x7FFFFFFF);
  const Bytes tagless = codec_test::Encode({pixels.data(), 4, 4, 12, qel::codecs::PixelLayout::Bgr24}, options, &written);
  EXPECT_EQ(Decode(tagless, image, true), DecodeStatus::BadProfile);
}

// A usable profile whose header names an intent out of range converts by relative colorimetric.
// (libpng drops such a profile from a PNG itself; JPEG and TIFF hand it over as it is.)
TEST(ColourManagement, AnIntentOutOfRangeFallsBackToRelativeColorimetric) {
  const Bytes greys(64, 128);
  DecodedImage expected, image;
  ASSERT_EQ(Decode(GreyJpeg(greys, 8, 8, WithIntent(colourtest::LinearGreyProfile(), 1)), expected), DecodeStatus::Ok);
  ASSERT_EQ(Decode(GreyJpeg(greys, 8, 8, WithIntent(colourtest::LinearGreyProfile(), 0x7FFFFFFF)), image),
            DecodeStatus::Ok);
  EXPECT_EQ(DecodedRgb(image), DecodedRgb(expected));
  EXPECT_NEAR(DecodedRgb(image)[1], 188, 2);
}

TEST(ColourManagement, TheWatermarkColourIsExpressedInThePagesProfile) {
  // Into sRGB itself nothing changes; into a linear profile sRGB's mid grey is 55.
  EXPECT_EQ(qel::colour::SrgbColourIn(qel::colour::SrgbProfileBytes(), 0x336699), 0x336699u);
  const std::uint32_t grey = qel::colour::SrgbColourIn(colourtest::LinearRgbProfile(), 0x808080);
  for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<int>((grey >> shift) & 0xFF), 55, 1) << shift;
  // Pure red stays red when the primaries are sRGB's; bits 24 to 31 are ignored.
  EXPECT_EQ(qel::colour::SrgbColourIn(colourtest::LinearRgbProfile(), 0xFFFF0000), 0xFF0000u);
  // A profile that cannot take the colour leaves it as it is.
  EXPECT_EQ(qel::colour::SrgbColourIn(colourtest::LinearGreyProfile(), 0x123456), 0x123456u);
  EXPECT_EQ(qel::colour::SrgbColourIn(Bytes(300, 7), 0x123456), 0x123456u);
  // A profile whose tags point past its end opens (the library reads tags when used) but gives no
  // transform: the colour stays, nothing crashes.
  EXPECT_EQ(qel::colour::SrgbColourIn(TagsPastTheEnd(qel::colour::SrgbProfileBytes()), 0x123456), 0x123456u);
}

}  // namespace

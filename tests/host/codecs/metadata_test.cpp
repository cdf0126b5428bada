// Resolution, EXIF, ICC and XMP written by each encoder come back from the decoder where the
// format carries them; the EXIF orientation is read, and reset to 1 when the caller says the
// pixels were already turned.
#include <lcms2.h>

#include <algorithm>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/file_builders.h"
#include "tests/support/saved_profile.h"
#include "host/codecs/metadata/exif_directory.h"

namespace {

using codec_test::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using qel::codecs::PixelLayout;

// An EXIF block in one byte order: the TIFF header (byte order, 42, first directory at 8), then the
// values and directory entries as they are put.
class ExifWriter {
 public:
  explicit ExifWriter(bool bigEndian) : bigEndian_(bigEndian) {
    Append(bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
    U16(42);
    U32(8);
  }
  void U16(std::uint32_t v) {
    if (bigEndian_) Append({std::uint8_t(v >> 8), std::uint8_t(v)});
    else Append({std::uint8_t(v), std::uint8_t(v >> 8)});
  }
  void U32(std::uint32_t v) {
    if (bigEndian_) { U16(v >> 16); U16(v & 0xFFFF); }
    else { U16(v & 0xFFFF); U16(v >> 16); }
  }
  // A directory entry: its value inline (shortValue: a SHORT and two bytes of padding) or an offset.
  void Entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value, bool shortValue) {
    U16(tag); U16(type); U32(count);
    if (shortValue) { U16(value); U16(0); } else { U32(value); }
  }
  void Append(std::initializer_list<std::uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void AppendText(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }
  Bytes Take() { return std::move(out_); }

 private:
  bool bigEndian_;
  Bytes out_;
};

// A TIFF-structured EXIF block whose first directory has a Make tag and then the orientation.
Bytes MakeExif(int orientation, bool bigEndian) {
  ExifWriter exif(bigEndian);
  exif.U16(2);
  exif.U16(0x010F); exif.U16(2); exif.U32(4); exif.Append({'Q', 'e', 'l', 0});  // Make, ASCII, inline
  exif.Entry(0x0112, 3, 1, static_cast<std::uint32_t>(orientation), true);
  exif.U32(0);
  return exif.Take();
}

// A small RGB profile that Little CMS and libpng accept (sRGB's), with a private tag of bytes
// that do not repeat, so that a profile cut or mixed up is seen.
Bytes MakeIcc() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  Bytes extra(100);
  for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<std::uint8_t>(i * 7 + 3);
  cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x7A7A7A7A), extra.data(), static_cast<cmsUInt32Number>(extra.size()));
  return codec_test::SaveProfile(profile);
}

const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";

ImageMetadata FullMetadata(int orientation) {
  ImageMetadata metadata;
  metadata.dpiX = 300;
  metadata.dpiY = 150;
  metadata.orientation = orientation;
  metadata.exif = MakeExif(orientation, false);
  metadata.icc = MakeIcc();
  metadata.xmp.assign(kXmp.begin(), kXmp.end());
  return metadata;
}

struct CarriedCase {
  FileFormat format;
  bool dpi, exif, icc, xmp;
};

class Carried : public ::testing::TestWithParam<CarriedCase> {};

DecodedImage RoundTrip(FileFormat format, const ImageMetadata& metadata, EncodeOptions options = {}) {
  const auto image = codec_test::MakeGradient(16, 8, PixelLayout::Bgr24);
  options.format = format;
  const auto bytes = codec_test::Encode(image.View(), options, &metadata);
  DecodedImage decoded;
  EXPECT_EQ(codec_test::Decode(bytes, decoded, true), DecodeStatus::Ok);
  return decoded;
}

TEST_P(Carried, MetadataComesBack) {
  const CarriedCase& test = GetParam();
  const ImageMetadata written = FullMetadata(6);
  const DecodedImage decoded = RoundTrip(test.format, written);
  const ImageMetadata& read = decoded.metadata;
  if (test.dpi) {
    // Pixels per metre are whole numbers: 150 dpi comes back as 150.012.
    EXPECT_NEAR(read.dpiX, 300.0, 0.03);
    EXPECT_NEAR(read.dpiY, 150.0, 0.03);
  } else {
    EXPECT_EQ(read.dpiX, 0.0);
  }
  if (test.format == FileFormat::Webp) {
    // WebP records the resolution in the EXIF block, which gains the tags it lacked.
    EXPECT_GT(read.exif.size(), written.exif.size());
    EXPECT_EQ(qel::codecs::ReadExifOrientation(read.exif), 6);
  } else {
    EXPECT_EQ(read.exif, test.exif ? written.exif : Bytes{});
  }
  // TIFF records the orientation in its own tag.
  EXPECT_EQ(read.orientation, test.exif || test.format == FileFormat::Tiff ? 6 : 1);
  EXPECT_EQ(read.icc, test.icc ? written.icc : Bytes{});
  EXPECT_EQ(read.xmp, test.xmp ? written.xmp : Bytes{});
}

TEST_P(Carried, OrientationResetWhenPixelsWereTurned) {
  const CarriedCase& test = GetParam();
  EncodeOptions options;
  options.pixelsOriented = true;
  const DecodedImage decoded = RoundTrip(test.format, FullMetadata(6), options);
  EXPECT_EQ(decoded.metadata.orientation, 1);
  if (test.exif && test.format != FileFormat::Webp) {
    EXPECT_EQ(decoded.metadata.exif, MakeExif(1, false));  // the rest of the block is untouched
  }
}

TEST_P(Carried, NothingWrittenWhenAskedNot) {
  EncodeOptions options;
  options.writeMetadata = false;
  options.writeResolution = false;
  const DecodedImage decoded = RoundTrip(GetParam().format, FullMetadata(6), options);
  EXPECT_EQ(decoded.metadata.dpiX, 0.0);
  EXPECT_TRUE(decoded.metadata.exif.empty());
  EXPECT_TRUE(decoded.metadata.icc.empty());
  EXPECT_TRUE(decoded.metadata.xmp.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, Carried,
                         ::testing::Values(CarriedCase{FileFormat::Png, true, true, true, true},
                                           CarriedCase{FileFormat::Jpeg, true, true, true, true},
                                           // The block's Make and orientation are TIFF tags of their own.
                                           CarriedCase{FileFormat::Tiff, true, true, true, true},
                                           CarriedCase{FileFormat::Webp, true, true, true, true},
                                           CarriedCase{FileFormat::Bmp, true, false, false, false},
                                           CarriedCase{FileFormat::Gif, false, false, false, false}),
                         [](const auto& info) { return std::string(qel::codecs::FormatName(info.param.format)); });

TEST(MetadataReading, OffUnlessAsked) {
  const auto image = codec_test::MakeGradient(4, 4, PixelLayout::Bgr24);
  const ImageMetadata metadata = FullMetadata(3);
  const auto bytes = codec_test::Encode(image.View(), {}, &metadata);
  DecodedImage decoded;
  ASSERT_EQ(codec_test::Decode(bytes, decoded, false), DecodeStatus::Ok);
  EXPECT_TRUE(decoded.metadata.exif.empty());
  EXPECT_EQ(decoded.metadata.orientation, 1);
}

struct ExifCase {
  const char* name;
  Bytes exif;
  int orientation;
};

class ExifOrientation : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifOrientation, ReadsOrFallsBackToOne) {
  EXPECT_EQ(qel::codecs::ReadExifOrientation(GetParam().exif), GetParam().orientation);
}

Bytes WithPrefix(Bytes exif) {
  exif.insert(exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
  return exif;
}
Bytes Truncated(Bytes exif, std::size_t size) {
  exif.resize(size);
  return exif;
}
Bytes WithDirectoryAt(Bytes exif, std::uint8_t offset) {
  exif[4] = offset;
  return exif;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExifOrientation,
    ::testing::Values(ExifCase{"little_endian", MakeExif(8, false), 8}, ExifCase{"big_endian", MakeExif(5, true), 5},
                      ExifCase{"jpeg_prefix", WithPrefix(MakeExif(3, false)), 3},
                      ExifCase{"out_of_range", MakeExif(9, false), 1}, ExifCase{"zero", MakeExif(0, true), 1},
                      ExifCase{"cut_in_directory", Truncated(MakeExif(6, false), 30), 1},
                      ExifCase{"directory_past_end", WithDirectoryAt(MakeExif(6, false), 250), 1},
                      ExifCase{"empty", Bytes{}, 1}, ExifCase{"not_tiff", Bytes(40, 'x'), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifOrientationWrite, RewritesInPlaceOrSaysItCannot) {
  Bytes big = MakeExif(7, true);
  ASSERT_TRUE(qel::codecs::WriteExifOrientation(big, 1));
  EXPECT_EQ(big, MakeExif(1, true));
  Bytes none(40, 'x');
  EXPECT_FALSE(qel::codecs::WriteExifOrientation(none, 1));
  EXPECT_EQ(none, Bytes(40, 'x'));
}

// An EXIF block with XResolution and YResolution (RATIONAL, stored after the directory) and,
// when unit is not 0, ResolutionUnit.
Bytes MakeResolutionExif(std::uint32_t x, std::uint32_t y, std::uint32_t denominator, int unit,
                         std::uint32_t valueOffset = 0) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const int entries = unit != 0 ? 3 : 2;
  const std::uint32_t values = valueOffset != 0 ? valueOffset : 8 + 2 + entries * 12 + 4;
  codec_test::PutLittle16(out, static_cast<std::uint32_t>(entries));
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    codec_test::PutLittle16(out, tag);
    codec_test::PutLittle16(out, type);
    codec_test::PutLittle32(out, 1);
    codec_test::PutLittle32(out, value);
  };
  entry(0x011A, 5, values);
  entry(0x011B, 5, values + 8);
  if (unit != 0) entry(0x0128, 3, static_cast<std::uint32_t>(unit));
  codec_test::PutLittle32(out, 0);
  for (std::uint32_t v : {x, denominator, y, denominator}) codec_test::PutLittle32(out, v);
  return out;
}

struct ResolutionCase {
  const char* name;
  Bytes exif;
  bool found;
  double dpiX, dpiY;
};

class ExifResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ExifResolution, ReadsDotsPerInch) {
  double x = 0, y = 0;
  EXPECT_EQ(qel::codecs::ReadExifResolution(GetParam().exif, x, y), GetParam().found);
  if (GetParam().found) {
    EXPECT_NEAR(x, GetParam().dpiX, 1e-9);
    EXPECT_NEAR(y, GetParam().dpiY, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExifResolution,
    ::testing::Values(ResolutionCase{"inches", MakeResolutionExif(300, 150, 1, 2), true, 300, 150},
                      ResolutionCase{"centimetres", MakeResolutionExif(1180, 1180, 10, 3), true, 299.72, 299.72},
                      ResolutionCase{"unit_absent_means_inches", MakeResolutionExif(72, 72, 1, 0), true, 72, 72},
                      ResolutionCase{"no_unit", MakeResolutionExif(72, 72, 1, 1), false, 0, 0},
                      ResolutionCase{"zero_denominator", MakeResolutionExif(72, 72, 0, 2), false, 0, 0},
                      ResolutionCase{"value_past_end", MakeResolutionExif(72, 72, 1, 2, 5000), false, 0, 0},
                      ResolutionCase{"orientation_only", MakeExif(6, false), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifResolutionOnDecode, UsedWhenTheFormatSaysNothing) {
  // WebP has no resolution field of its own, and this JPEG has no JFIF density.
  for (FileFormat format : {FileFormat::Webp, FileFormat::Jpeg}) {
    ImageMetadata metadata;
    metadata.exif = MakeResolutionExif(200, 100, 1, 2);
    const DecodedImage decoded = RoundTrip(format, metadata);
    EXPECT_EQ(decoded.metadata.dpiX, 200) << qel::codecs::FormatName(format);
    EXPECT_EQ(decoded.metadata.dpiY, 100) << qel::codecs::FormatName(format);
  }
  // The format's own field wins over EXIF.
  ImageMetadata both;
  both.exif = MakeResolutionExif(200, 100, 1, 2);
  both.dpiX = both.dpiY = 96;
  EXPECT_EQ(RoundTrip(FileFormat::Jpeg, both).metadata.dpiX, 96);
}

TEST(ExifResolutionWrite, MakesRewritesOrLeavesAlone) {
  Bytes made;
  ASSERT_TRUE(qel::codecs::WriteExifResolution(made, 300, 72.5));
  double x = 0, y = 0;
  ASSERT_TRUE(qel::codecs::ReadExifResolution(made, x, y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 72.5);

  Bytes existing = MakeResolutionExif(1180, 1180, 10, 3);  // centimetres, big values
  ASSERT_TRUE(qel::codecs::WriteExifResolution(existing, 96, 96));
  ASSERT_TRUE(qel::codecs::ReadExifResolution(existing, x, y));
  EXPECT_EQ(x, 96);
  EXPECT_EQ(existing.size(), MakeResolutionExif(1180, 1180, 10, 3).size());

  // A block without the tags gains them and keeps what it had; either byte order.
  for (const bool bigEndian : {false, true}) {
    Bytes orientationOnly = MakeExif(6, bigEndian);
    ASSERT_TRUE(qel::codecs::WriteExifResolution(orientationOnly, 96, 120)) << bigEndian;
    ASSERT_TRUE(qel::codecs::ReadExifResolution(orientationOnly, x, y)) << bigEndian;
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 120);
    EXPECT_EQ(qel::codecs::ReadExifOrientation(orientationOnly), 6) << bigEndian;
  }
  Bytes malformed = {'I', 'I', 42, 0, 200, 0, 0, 0};
  EXPECT_FALSE(qel::codecs::WriteExifResolution(malformed, 96, 96));
  EXPECT_EQ(malformed, (Bytes{'I', 'I', 42, 0, 200, 0, 0, 0}));
}

TEST(ExifResolutionWrite, WebpKeepsItsResolutionThroughExif) {
  ImageMetadata none;
  none.dpiX = 240;
  none.dpiY = 120;
  const DecodedImage fresh = RoundTrip(FileFormat::Webp, none);
  EXPECT_EQ(fresh.metadata.dpiX, 240);
  EXPECT_EQ(fresh.metadata.dpiY, 120);

  ImageMetadata withExif = none;
  withExif.exif = MakeResolutionExif(72, 72, 1, 2);
  const DecodedImage rewritten = RoundTrip(FileFormat::Webp, withExif);
  EXPECT_EQ(rewritten.metadata.dpiX, 240);
}

// ImageMagick keeps EXIF and XMP in PNG as hexadecimal "Raw profile type" text chunks.
Bytes RawProfileText(const std::string& keyword, const std::string& name, const Bytes& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\n" + name + "\n" + std::to_string(data.size()) + "\n";
  for (std::size_t i = 0; i < data.size(); ++i) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
    if (i % 36 == 35) text += '\n';
  }
  text += '\n';
  Bytes chunk(keyword.begin(), keyword.end());
  chunk.push_back(0);
  chunk.insert(chunk.end(), text.begin(), text.end());
  return chunk;
}

TEST(PngRawProfiles, ExifAndXmpFromImageMagickText) {
  Bytes exif = MakeExif(8, true);
  Bytes prefixed = exif;
  prefixed.insert(prefixed.begin(), {'E', 'x', 'i', 'f', 0, 0});
  codec_test::PngContent content;
  content.rows = {1, 2, 3};
  content.extraChunks = {{"tEXt", RawProfileText("Raw profile type exif", "exif", prefixed)},
                      {"tEXt", RawProfileText("Raw profile type xmp", "xmp", Bytes(kXmp.begin(), kXmp.end()))}};
  DecodedImage image;
  ASSERT_EQ(codec_test::Decode(codec_test::MakePng(content), image, true), DecodeStatus::Ok);
  EXPECT_EQ(image.metadata.exif, exif);
  EXPECT_EQ(image.metadata.orientation, 8);
  EXPECT_EQ(image.metadata.xmp, Bytes(kXmp.begin(), kXmp.end()));

  // A length that the hexadecimal does not fill is ignored, not read past.
  Bytes broken = RawProfileText("Raw profile type exif", "exif", prefixed);
  const std::string claim = std::to_string(prefixed.size());
  const auto at = std::search(broken.begin(), broken.end(), claim.begin(), claim.end());
  ASSERT_NE(at, broken.end());
  *at = '9';
  content.extraChunks = {{"tEXt", broken}};
  ASSERT_EQ(codec_test::Decode(codec_test::MakePng(content), image, true), DecodeStatus::Ok);
  EXPECT_TRUE(image.metadata.exif.empty());
}

// An EXIF block as cameras write it: the first directory holds Orientation and the pointer to the
// EXIF directory, which holds DateTimeOriginal (ASCII, out of line), ExposureTime (RATIONAL, out of
// line), ISO (SHORT, inline) and an interoperability pointer.
Bytes MakeCameraExif(bool bigEndian) {
  ExifWriter exif(bigEndian);
  exif.U16(2);
  exif.Entry(0x0112, 3, 1, 3, true);
  exif.Entry(0x8769, 4, 1, 38, false);  // the EXIF directory right after this one
  exif.U32(0);
  // EXIF directory at 38: 4 entries, values from 38 + 2 + 48 + 4 = 92.
  exif.U16(4);
  exif.Entry(0x9003, 2, 20, 92, false);
  exif.Entry(0x829A, 5, 1, 112, false);
  exif.Entry(0x8827, 3, 1, 400, true);
  exif.Entry(0xA005, 4, 1, 0, false);
  exif.U32(0);
  exif.AppendText("2024:05:06 07:08:09");
  exif.Append({0});
  exif.U32(1);
  exif.U32(250);
  return exif.Take();
}

// The raw value bytes of tag in the EXIF directory of a block, or empty.
Bytes ExifValue(const Bytes& block, std::uint16_t wanted) {
  std::uint64_t offset = 0;
  bool bigEndian = false;
  std::size_t start = 0;
  if (!qel::codecs::detail::FindExifDirectory(block, offset, bigEndian, start)) return {};
  const std::uint8_t* tiff = block.data() + start;
  auto get = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint32_t{tiff[at + (bigEndian ? bytes - 1 - i : i)]} << (8 * i);
    return v;
  };
  const std::uint32_t count = get(offset, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = offset + 2 + i * 12;
    if (get(entry, 2) != wanted) continue;
    const std::uint32_t type = get(entry + 2, 2), n = get(entry + 4, 4);
    const std::size_t size = n * (type == 2 ? 1 : type == 3 ? 2 : type == 5 ? 8 : 4);
    const std::size_t at = size <= 4 ? entry + 8 : get(entry + 8, 4);
    return Bytes(tiff + at, tiff + at + size);
  }
  return {};
}

bool TagsAscend(const Bytes& block) {
  std::uint64_t offset = 0;
  bool bigEndian = false;
  std::size_t start = 0;
  if (!qel::codecs::detail::FindExifDirectory(block, offset, bigEndian, start)) return false;
  const std::uint8_t* at = block.data() + start + offset;
  auto get16 = [&](const std::uint8_t* p) { return bigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8); };
  const int count = get16(at);
  for (int i = 1; i < count; ++i)
    if (get16(at + 2 + i * 12) <= get16(at + 2 + (i - 1) * 12)) return false;
  return count > 0;
}

TEST(TiffExif, TheExifDirectoryIsWrittenAndReadBack) {
  for (bool bigEndian : {false, true}) {
    ImageMetadata metadata;
    metadata.orientation = 3;
    metadata.exif = MakeCameraExif(bigEndian);
    const auto image = codec_test::MakeNoise(30, 20, PixelLayout::Bgr24, 8);
    EncodeOptions options;
    options.format = FileFormat::Tiff;
    const auto bytes = codec_test::Encode(image.View(), options, &metadata);
    DecodedImage decoded;
    ASSERT_EQ(codec_test::Decode(bytes, decoded, true), DecodeStatus::Ok);
    EXPECT_EQ(codec_test::MaxDifference(image, decoded, false), 0) << "the directory did not land on the pixels";
    const Bytes& exif = decoded.metadata.exif;
    EXPECT_EQ(decoded.metadata.orientation, 3);
    EXPECT_EQ(qel::codecs::ReadExifOrientation(exif), 3);
    for (std::uint16_t tag : {0x9003, 0x829A, 0x8827})
      EXPECT_EQ(ExifValue(exif, tag), ExifValue(metadata.exif, tag)) << std::hex << tag << " big-endian " << bigEndian;
    EXPECT_TRUE(ExifValue(exif, 0xA005).empty()) << "the interoperability pointer is not carried over";
    EXPECT_TRUE(TagsAscend(exif)) << "a directory's tags must be in ascending order";

    // And on into JPEG, as the command does when it converts.
    options.format = FileFormat::Jpeg;
    const auto jpeg = codec_test::Encode(image.View(), options, &decoded.metadata);
    DecodedImage fromJpeg;
    ASSERT_EQ(codec_test::Decode(jpeg, fromJpeg, true), DecodeStatus::Ok);
    EXPECT_EQ(ExifValue(fromJpeg.metadata.exif, 0x9003), ExifValue(metadata.exif, 0x9003));
  }
}

}  // namespace

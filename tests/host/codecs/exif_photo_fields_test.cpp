// The exposure and GPS caption fields, from EXIF blocks that exiftool (a writer we did not make)
// put into a JPEG: each formatted as a photographer reads it, absent fields and cut blocks giving
// no value, and the older tags read as before.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/host/codecs/codec_test_support.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;

// A small JPEG with the tags exiftool writes from its arguments; the EXIF block read back from it.
std::vector<std::uint8_t> ExifWrittenByExiftool(const std::string& arguments) {
  const std::string path = codec_test::TempPath("photo.jpg");
  const auto image = codec_test::MakeGradient(8, 8, PixelLayout::Bgr24);
  EncodeOptions options;
  options.format = FileFormat::Jpeg;
  EXPECT_EQ(qel::codecs::EncodeToPath(image.View(), nullptr, options, path), qel::codecs::EncodeStatus::Ok);
  const std::string command = "exiftool -q -overwrite_original " + arguments + " '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "exiftool (libimage-exiftool-perl) is needed: " << command;
  qel::codecs::DecodeOptions decodeOptions;
  decodeOptions.readMetadata = true;
  DecodedImage decoded;
  EXPECT_EQ(qel::codecs::DecodeFile(path, decodeOptions, decoded), DecodeStatus::Ok);
  std::remove(path.c_str());
  return decoded.metadata.exif;
}

std::string Field(const std::vector<std::uint8_t>& exif, const std::string& name) {
  std::string value;
  return qel::codecs::ReadExifText(exif, name, value) ? value : "(none)";
}

TEST(ExifPhotoFields, FormattedAsAPhotographerReadsThem) {
  struct Case {
    std::string arguments, field, expected;
  } cases[] = {
      {"-FNumber=2.8", "FNumber", "f/2.8"},
      {"-FNumber=8", "FNumber", "f/8"},
      {"-FNumber=1.4", "FNumber", "f/1.4"},
      {"-ExposureTime=1/250", "ExposureTime", "1/250 s"},
      {"-ExposureTime=1/3", "ExposureTime", "1/3 s"},
      {"-ExposureTime=0.8", "ExposureTime", "0.8 s"},
      {"-ExposureTime=2", "ExposureTime", "2 s"},
      {"-ExposureTime=30", "ExposureTime", "30 s"},
      {"-FocalLength=35", "FocalLength", "35 mm"},
      {"-FocalLength=4.5", "FocalLength", "4.5 mm"},
      {"-ISO=400", "ISO", "ISO 400"},
      {"-ISO=400", "ISOSpeedRatings", "400"},  // the older tag keeps its plain number
      {"-GPSLatitude=48.858194 -GPSLatitudeRef=N", "GPSLatitude", "48\u00B051'29.5\"N"},
      {"-GPSLatitude=33.8688 -GPSLatitudeRef=S", "GPSLatitude", "33\u00B052'7.7\"S"},
      {"-GPSLongitude=151.2093 -GPSLongitudeRef=E", "GPSLongitude", "151\u00B012'33.5\"E"},
      {"-GPSLongitude=0.1278 -GPSLongitudeRef=W", "GPSLongitude", "0\u00B07'40.1\"W"},
      {"-GPSAltitude=35.4 -GPSAltitudeRef#=0", "GPSAltitude", "35.4 m"},
      {"-GPSAltitude=12 -GPSAltitudeRef#=1", "GPSAltitude", "12 m below sea level"},
      {"-Artist=Ada", "FNumber", "(none)"},
      {"-Artist=Ada", "GPSLatitude", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Field(ExifWrittenByExiftool(c.arguments), c.field), c.expected) << c.arguments;
}

TEST(ExifPhotoFields, KnownByNameAndACutBlockGivesNoValueRatherThanReadingPastIt) {
  for (const char* name : {"FNumber", "ExposureTime", "FocalLength", "ISO", "GPSLatitude", "GPSLongitude", "GPSAltitude"}) {
    EXPECT_TRUE(qel::codecs::IsExifTextTag(name)) << name;
    EXPECT_NE(qel::codecs::ExifTextTagNames().find(name), std::string::npos) << name;
  }
  const auto whole = ExifWrittenByExiftool(
      "-FNumber=2.8 -ExposureTime=1/250 -FocalLength=35 -ISO=400 -GPSLatitude=48.858194 -GPSLatitudeRef=N "
      "-GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.4");
  ASSERT_EQ(Field(whole, "GPSLongitude"), "2\u00B017'40.2\"E");
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    for (const char* name : {"FNumber", "ExposureTime", "ISO", "GPSLatitude", "GPSAltitude"}) {
      // A value read from a cut block is the whole block's, never one made of bytes past the cut.
      std::string value;
      if (qel::codecs::ReadExifText(cut, name, value)) {
        EXPECT_EQ(value, Field(whole, name)) << name << " from " << size << " bytes";
      }
    }
  }
}

}  // namespace

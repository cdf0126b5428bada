// --strip and --keep, read back by exiftool (a reader we did not write): what is left out of each
// output format, what --keep spares and that the ICC profile stays unless --strip all; and the
// descriptive EXIF tags (Make, Artist, Copyright) carried into and out of TIFF files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

namespace {

const std::vector<std::string> kTags = {"Make", "Artist", "Copyright", "GPSLatitude", "Title",
                                        "Keywords", "Comment", "DateTimeOriginal", "ProfileDescription"};

// The tags of kTags exiftool finds in the file.
std::set<std::string> TagsFound(const std::string& path) {
  std::string command = "exiftool -q -q -S";
  for (const std::string& tag : kTags) command += " -" + tag;
  command += " '" + path + "' 2>&1";
  std::set<std::string> found;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return found;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    const auto colon = text.find(": ");
    if (colon != std::string::npos) found.insert(text.substr(0, colon));
  }
  pclose(pipe);
  return found;
}

class MetadataPrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A photo with a profile, a camera, an owner, a place, XMP, IPTC and a comment.
    qel::codecs::ImageMetadata metadata;
    metadata.icc = IccProfile();
    WritePicture(photo_, Pattern(48, 32, false), FileFormat::Jpeg, &metadata);
    const std::string command =
        "exiftool -q -overwrite_original -Make=Canon -Artist=Ada -Copyright='(c) Ada' -DateTimeOriginal='2026:01:02 03:04:05' "
        "-GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E -XMP:Title=Holiday "
        "-IPTC:Keywords=beach -Comment=secret '" + photo_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(TagsFound(photo_), std::set<std::string>(kTags.begin(), kTags.end()));
  }
  ScratchFolder folder_;
  const std::string photo_ = folder_ / "photo.jpg";
};

TEST_F(MetadataPrivacy, StripLeavesOutWhatItSaysInEveryFormat) {
  struct Case {
    std::vector<std::string> options;
    std::string extension;
    std::set<std::string> left;  // what exiftool still finds
  };
  const std::set<std::string> profile = {"ProfileDescription"};
  const Case cases[] = {
      {{"--strip"}, "jpg", profile},
      {{"--strip"}, "png", profile},
      {{"--strip"}, "tif", profile},
      {{"--strip"}, "webp", profile},
      {{"--strip"}, "avif", profile},
      {{"--strip"}, "heic", profile},
      {{"--strip"}, "jxl", {}},  // exiftool does not read the profile inside a JPEG XL codestream
      {{"--strip", "all"}, "jpg", {}},
      {{"--strip=all"}, "png", {}},
      {{"--strip", "--keep", "Copyright,artist"}, "jpg", {"Copyright", "Artist", "ProfileDescription"}},
      {{"--strip", "--keep", "Copyright"}, "tif", {"Copyright", "ProfileDescription"}},
      {{"--strip", "all", "--keep", "DateTimeOriginal"}, "webp", {"DateTimeOriginal"}},
      // Without --strip all is kept (a JPEG from a JPEG its comment too); a TIFF keeps the camera and
      // the owner in its own directory.
      {{}, "jpg", {"Make", "Artist", "Copyright", "GPSLatitude", "Title", "Keywords", "DateTimeOriginal", "Comment",
                   "ProfileDescription"}},
      {{}, "tif", {"Make", "Artist", "Copyright", "Title", "Keywords", "DateTimeOriginal", "ProfileDescription"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"watermark", "--text", "A", photo_, "-o"};
    const std::string out = folder_ / ("out" + std::to_string(++index) + "." + c.extension);
    arguments.push_back(out);
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunQel(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << out << ": " << outcome.err;
    EXPECT_EQ(TagsFound(out), c.left) << out << (c.options.empty() ? "" : " " + c.options[0]);
  }
}

TEST_F(MetadataPrivacy, TiffCarriesTheDescriptiveTagsBothWays) {
  const std::string tiff = folder_ / "photo.tif", back = folder_ / "back.jpg", again = folder_ / "again.tif";
  ASSERT_EQ(RunQel({"watermark", "--text", "A", photo_, "-o", tiff}).exitCode, 0);
  ASSERT_EQ(RunQel({"watermark", "--text", "A", tiff, "-o", back}).exitCode, 0);
  ASSERT_EQ(RunQel({"watermark", "--text", "A", tiff, "-o", again}).exitCode, 0);
  for (const std::string& path : {back, again}) {
    const std::set<std::string> found = TagsFound(path);
    for (const char* tag : {"Make", "Artist", "Copyright", "DateTimeOriginal"}) EXPECT_EQ(found.count(tag), 1u) << path << " " << tag;
  }
  // And --strip leaves them out of a TIFF page written from a TIFF.
  ASSERT_EQ(RunQel({"watermark", "--text", "A", tiff, "-o", folder_ / "stripped.tif", "--strip"}).exitCode, 0);
  EXPECT_EQ(TagsFound(folder_ / "stripped.tif"), std::set<std::string>{"ProfileDescription"});
}

TEST_F(MetadataPrivacy, BadStripAndKeepOptionsAreRefused) {
  const std::string out = folder_ / "out.jpg";
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--keep", "Copyright"}, "--keep names the EXIF tags that --strip spares: give --strip too"},
      {{"--strip", "--keep", "GPSLatitude"}, "--keep: 'GPSLatitude' is not an EXIF tag that can be kept (ImageDescription, Make"},
      {{"--strip", "--keep", "Copyright,,Artist"}, "--keep: '' is not an EXIF tag"},
      {{"--strip=some"}, "--strip: 'some' is not all"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"watermark", "--text", "A", photo_, "-o", out};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunQel(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.message << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_FALSE(Exists(out));
  }
}

}  // namespace

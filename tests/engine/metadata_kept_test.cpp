// What qel watermark keeps of a file's metadata, read back by a reader we did not write (exiftool):
// for every pair of input and output formats, each of EXIF, IPTC, XMP, ICC and resolution is in the output
// exactly when the input has it and the output format carries it (docs/metadata.md lists the same).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/saved_profile.h"
#include "engine_test_support.h"

using enginetest::Pattern;
using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WritePicture;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;

namespace {

enum Item { Exif, Iptc, Xmp, Icc, Resolution };
const char* const kItemNames[] = {"EXIF", "IPTC", "XMP", "ICC", "resolution"};

struct Format {
  const char* extension;
  FileFormat format;
  std::set<Item> carries;  // what the format holds, written and read
  // What exiftool cannot show in the format though it is there (the codec tests read it back).
  std::set<Item> hidden = {};
};

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"png", FileFormat::Png, {Exif, Iptc, Xmp, Icc, Resolution}},
      {"jpg", FileFormat::Jpeg, {Exif, Iptc, Xmp, Icc, Resolution}},
      {"tif", FileFormat::Tiff, {Exif, Iptc, Xmp, Icc, Resolution}},
      {"webp", FileFormat::Webp, {Exif, Xmp, Icc, Resolution}},
      {"avif", FileFormat::Avif, {Exif, Xmp, Icc, Resolution}},
      {"heic", FileFormat::Heif, {Exif, Xmp, Icc, Resolution}},
      // exiftool does not read the profile inside a JPEG XL codestream.
      {"jxl", FileFormat::Jxl, {Exif, Xmp, Icc, Resolution}, {Icc}},
      {"bmp", FileFormat::Bmp, {Resolution}},
      {"gif", FileFormat::Gif, {}},
  };
  return formats;
}

constexpr const char* kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"qel metadata test\"/>"
    "</rdf:RDF></x:xmpmeta>";

// Runs exiftool over the files: for each file name, the tags it found (name -> value).
std::map<std::string, std::map<std::string, std::string>> ReadWithExiftool(const std::string& folder) {
  const std::string command = "exiftool -q -q -S -f -FileName -DateTimeOriginal -ObjectName -CreatorTool -ProfileDescription "
                              "-XResolution -PixelsPerUnitX -PixelsPerMeterX '" + folder + "' 2>&1";
  std::map<std::string, std::map<std::string, std::string>> files;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return files;
  std::string current;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto colon = text.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = text.substr(0, colon), value = text.substr(colon + 2);
    if (name == "FileName") current = value;
    else if (!current.empty() && value != "-") files[current][name] = value;
  }
  pclose(pipe);
  return files;
}

// Which items exiftool shows in one file's tags.
std::set<Item> ItemsShown(const std::map<std::string, std::string>& tags) {
  std::set<Item> shown;
  auto has = [&](const char* name, const std::string& value) {
    const auto found = tags.find(name);
    return found != tags.end() && found->second == value;
  };
  if (has("DateTimeOriginal", enginetest::kExifDateTaken)) shown.insert(Exif);
  if (has("ObjectName", "qel title")) shown.insert(Iptc);
  if (has("CreatorTool", "qel metadata test")) shown.insert(Xmp);
  if (has("ProfileDescription", "qel metadata test profile")) shown.insert(Icc);
  if (has("XResolution", "300") || has("PixelsPerUnitX", "11811") || has("PixelsPerMeterX", "11811"))
    shown.insert(Resolution);
  return shown;
}

std::string Describe(const std::set<Item>& items) {
  std::string text;
  for (Item item : items) text += std::string(text.empty() ? "" : ", ") + kItemNames[item];
  return text.empty() ? "nothing" : text;
}

// sRGB's profile with a description of its own, to tell it from the one a conversion writes.
std::vector<std::uint8_t> DescribedProfile(const char* description) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  return codec_test::SaveProfile(profile);
}

TEST(MetadataKept, EveryPairOfFormatsKeepsWhatBothCarryAsExiftoolReadsIt) {
  ASSERT_EQ(std::system("exiftool -ver > /dev/null 2>&1"), 0) << "exiftool (libimage-exiftool-perl) is needed";
  ScratchFolder folder;
  const std::string inputs = folder / "in", outputs = folder / "out";
  ASSERT_EQ(std::system(("mkdir -p '" + inputs + "' '" + outputs + "'").c_str()), 0);
  ImageMetadata metadata;
  metadata.dpiX = metadata.dpiY = 300;
  metadata.exif = enginetest::ExifBlock(1, "a page");
  metadata.icc = DescribedProfile("qel metadata test profile");
  metadata.xmp.assign(kXmp, kXmp + std::strlen(kXmp));
  // IPTC records: the record version (2:00) and an object name (2:05), each 0x1C, record, dataset,
  // a 16-bit big-endian length and the value.
  metadata.iptc = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 5, 0, 9, 'q', 'e', 'l', ' ', 't', 'i', 't', 'l', 'e'};
  for (const Format& input : Formats())
    WritePicture(inputs + "/page-" + input.extension + "." + input.extension, Pattern(24, 16, false), input.format,
                 &metadata);

  // The inputs hold what their format carries, as exiftool sees it.
  const auto read = ReadWithExiftool(inputs);
  for (const Format& input : Formats()) {
    const std::string name = std::string("page-") + input.extension + "." + input.extension;
    ASSERT_TRUE(read.count(name) || input.carries.empty()) << name;
    std::set<Item> visible;
    for (Item item : input.carries)
      if (!input.hidden.count(item)) visible.insert(item);
    EXPECT_EQ(Describe(read.count(name) ? ItemsShown(read.at(name)) : std::set<Item>{}), Describe(visible))
        << "input " << name;
  }

  for (const Format& input : Formats()) {
    for (const Format& output : Formats()) {
      const std::string from = inputs + "/page-" + input.extension + "." + input.extension;
      const std::string to = outputs + "/" + input.extension + "-to." + output.extension;
      const auto outcome = RunQel({"watermark", "--text", "M", "-q", from, "-o", to});
      ASSERT_EQ(outcome.exitCode, 0) << from << " -> " << to << ": " << outcome.err;
    }
  }
  const auto written = ReadWithExiftool(outputs);
  for (const Format& input : Formats()) {
    for (const Format& output : Formats()) {
      const std::string name = std::string(input.extension) + "-to." + output.extension;
      std::set<Item> expected;
      for (Item item : input.carries)
        if (output.carries.count(item) && !output.hidden.count(item)) expected.insert(item);
      const auto found = written.find(name);
      const std::set<Item> shown = found == written.end() ? std::set<Item>{} : ItemsShown(found->second);
      EXPECT_EQ(Describe(shown), Describe(expected)) << input.extension << " -> " << output.extension;
    }
  }
}

}  // namespace

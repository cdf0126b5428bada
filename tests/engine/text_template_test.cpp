// Per-file fields in --text, through the real command: a page marked with a template must equal,
// pixel for pixel, the same page marked with the literal text the fields stand for there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine_test_support.h"

using enginetest::Exists;
using enginetest::Pattern;
using enginetest::Picture;
using enginetest::ReadPicture;
using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WritePicture;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;

namespace {

// Runs the real command on small generated pictures and judges it by decoded pixels, exit code or
// error text. The fixture fills a scratch folder with two files holding the same pattern but
// different metadata, and its helper turns one input and one text into the pixels of the marked
// result. Drawing tests compare a run that uses fields with a run, usually through that helper,
// that spells the text out. The refusal test starts the command directly, since it expects no
// picture. GoogleTest builds a new fixture for each test, so the folder and the run counter start
// afresh.
class TextTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "in");
    ImageMetadata metadata;
    // The name given here is what {exif:ImageDescription} draws in the cases below. Artist stays
    // absent, so the same file serves both a found tag and a fallback.
    metadata.exif = enginetest::ExifBlock(1, "Ada Lovelace");
    WritePicture(folder_ / "in/AB.png", Pattern(96, 40, false), FileFormat::Png, &metadata);
    WritePicture(folder_ / "in/plain.png", Pattern(96, 40, false), FileFormat::Png);
    // 3 February 2001, noon, local time.
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 1 mean February 2001. A tm_isdst of
    // -1 leaves mktime to decide whether daylight saving applies.
    when.tm_year = 101, when.tm_mon = 1, when.tm_mday = 3, when.tm_hour = 12, when.tm_isdst = -1;
    // The fields are access time, then modification time; {mtime} depends on the second.
    const utimbuf times{std::mktime(&when), std::mktime(&when)};
    utime((folder_ / "in/plain.png").c_str(), &times);
  }
  // The pixels of input marked with text.
  Picture Marked(const std::string& input, const std::string& text, const std::vector<std::string>& environment = {}) {
    // Each run needs its own name, because the command skips an output that already exists and a
    // reused name would give back the earlier picture. The files land beside "in", not inside it,
    // so batch runs over "in" do not pick them up.
    const std::string out = folder_ / ("out" + std::to_string(++runs_) + ".png");
    // Size, opacity and colour are fixed, so two calls on one input differ only in text and
    // environment.
    const auto run = RunQel({"watermark", "--text", text, "--size", "9", "--opacity", "1", "--color", "black", input,
                             "-o", out},
                            environment);
    // An ASSERT cannot be used in a function that returns a value. After a failed run the caller
    // gets an empty Picture, and although two empty ones compare equal, the test has already been
    // marked as failed here.
    EXPECT_EQ(run.exitCode, 0) << text << ": " << run.err;
    return Exists(out) ? ReadPicture(out) : Picture{};
  }
  ScratchFolder folder_;
  int runs_ = 0;
};

TEST_F(TextTemplate, FieldsDrawWhatTheyStandForOnEachFile) {
  const std::string ab = folder_ / "in/AB.png", plain = folder_ / "in/plain.png";
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(year, sizeof year, "%Y", &local);
  struct Case {
    std::string input, text, literal;
    // NAME=value entries, handed to the template run alone; the literal run gets none.
    std::vector<std::string> environment;
  } cases[] = {
      {ab, "{stem}", "AB", {}},
      {ab, "{name} {ext}", "AB.png png", {}},
      {ab, "{width}x{height} {page}/{pages} #{n}", "96x40 1/1 #1", {}},
      {ab, "{exif:ImageDescription}", "Ada Lovelace", {}},
      {ab, "{exif:DateTimeOriginal}", enginetest::kExifDateTaken, {}},
      {ab, "{exif:Artist|nobody}", "nobody", {}},
      {plain, "{exif:ImageDescription|none} {exif:Copyright}.", "none .", {}},
      {plain, "{mtime:%d.%m.%Y}", "03.02.2001", {}},
      {plain, "{mtime}", "2001-02-03", {}},
      {plain, "{{{year}}} {date:%Y}", std::string("{{") + year + "}} " + year, {}},
      {plain, "{env:QEL_TEMPLATE_TEST}|{env:QEL_TEMPLATE_UNSET|x}", "Z9|x", {"QEL_TEMPLATE_TEST=Z9"}},
  };
  for (const Case& c : cases) {
    const Picture expanded = Marked(c.input, c.text, c.environment);
    const Picture literal = Marked(c.input, c.literal);
    // Comparing inside EXPECT_TRUE keeps a failure message down to the two texts instead of a dump
    // of pixel values.
    EXPECT_TRUE(expanded.pixels == literal.pixels) << c.text << " is not drawn as " << c.literal;
  }
  // The comparison sees a one-letter difference.
  EXPECT_FALSE(Marked(ab, "{stem}").pixels == Marked(ab, "AC").pixels);
}

TEST_F(TextTemplate, BatchFieldsFollowEachFileAndItsPlaceInTheWholeBatch) {
  // {n} counts in the whole batch, so a shard numbers its files as an unsharded run would.
  const std::string in = folder_ / "in", out = folder_ / "batch";
  // With two workers the files may finish in either order, yet AB.png must still be 1 and
  // plain.png 2.
  const auto run = RunQel({"watermark", "--text", "{n}:{stem}", "--size", "9", "--opacity", "1", "--color", "black",
                           in, "--out-dir", out, "-j", "2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadPicture(out + "/AB.png").pixels == Marked(folder_ / "in/AB.png", "1:AB").pixels);
  EXPECT_TRUE(ReadPicture(out + "/plain.png").pixels == Marked(folder_ / "in/plain.png", "2:plain").pixels);
  for (const char* shard : {"1/2", "2/2"}) {
    // Only the digit before the slash is used, so "1/2" gives "shard1"; the whole string would
    // name a nested folder.
    const std::string part = folder_ / ("shard" + std::string(shard).substr(0, 1));
    ASSERT_EQ(RunQel({"watermark", "--text", "{n}:{stem}", "--size", "9", "--opacity", "1", "--color", "black", in,
                      "--out-dir", part, "--shard", shard})
                  .exitCode,
              0);
    for (const char* name : {"AB.png", "plain.png"}) {
      // The test does not assume which shard takes which file: it compares the files it finds with
      // those of the unsharded run.
      if (Exists(part + "/" + name)) {
        EXPECT_TRUE(ReadPicture(part + "/" + name).pixels == ReadPicture(out + "/" + name).pixels) << shard << name;
      }
    }
  }
}

TEST_F(TextTemplate, ExposureAndPositionFieldsDrawAsAPhotographerWritesThem) {
  const std::string photo = folder_ / "photo.jpg";
  WritePicture(photo, Pattern(220, 40, false), FileFormat::Jpeg);
  // EXIF stores coordinates without a sign, so the hemisphere has to be given in the separate Ref
  // tags.
  const std::string tags = "-FNumber=2.8 -ExposureTime=1/250 -FocalLength=35 -ISO=400 -GPSLatitude=48.858194 "
                           "-GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.4";
  // The single quotes keep the path one shell word, and -overwrite_original stops exiftool from
  // leaving a backup copy. The test ends here on failure, since the cases below need these tags.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original " + tags + " '" + photo + "' >/dev/null 2>&1").c_str()), 0)
      << "exiftool (libimage-exiftool-perl) is needed";
  // Decimal degrees are drawn as degrees, minutes and seconds to one decimal: 0.858194 of a degree
  // is 51.4916 minutes, and 0.4916 of a minute is 29.5 seconds. {exif:ISO} brings its own "ISO "
  // prefix, while {exif:ISOSpeedRatings} gives the bare number.
  const std::pair<const char*, const char*> cases[] = {
      {"{exif:FNumber} {exif:ExposureTime} {exif:FocalLength} {exif:ISO}", "f/2.8 1/250 s 35 mm ISO 400"},
      {"{exif:GPSLatitude} {exif:GPSLongitude} {exif:GPSAltitude}", "48\u00B051'29.5\"N 2\u00B017'40.2\"E 35.4 m"},
      {"ISO {exif:ISOSpeedRatings}", "ISO 400"},
      {"{exif:FNumber|f/?}", "f/2.8"},
  };
  for (const auto& [text, literal] : cases) {
    const Picture expanded = Marked(photo, text);
    EXPECT_TRUE(expanded.pixels == Marked(photo, literal).pixels) << text << " is not drawn as " << literal;
  }
  // A file without them takes the fallback.
  EXPECT_TRUE(Marked(folder_ / "in/plain.png", "{exif:FNumber|no aperture}").pixels ==
              Marked(folder_ / "in/plain.png", "no aperture").pixels);
}

// The rows share one output folder that must never appear, so a run that got as far as creating it
// would show up at its own row. Positions in messages count from 1: in "page {n" the brace follows
// five characters and is reported as character 6.
TEST_F(TextTemplate, BadFieldsAreRefusedBeforeAnyFileIsTouchedAndAnEmptyTextFails) {
  const std::string in = folder_ / "in", out = folder_ / "out";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"{year} {author}", "--text: {author} is not a field; the fields are {name} {stem}"},
      {"{exif:Shutter}", "--text: {exif:Shutter}: 'Shutter' is not an EXIF tag this reads; one of ImageDescription"},
      {"{exif:}", "is not an EXIF tag"},
      {"{name:x}", "{name} takes no ':' argument"},
      {"{env:}", "give a variable's name"},
      {"{date:}", "the time format"},
      {"page {n", "a '{' at character 6 is not closed (write {{ for a brace itself)"},
      {"{}", "{} is not a field"},
      {"{exif:Artist|{mtime}}", "fields do not nest"},
  };
  for (const Case& c : cases) {
    const auto run = RunQel({"watermark", "--text", c.text, in, "--out-dir", out});
    // Exit code 2 marks a command line that is refused as a whole; the run below, which fails on
    // its files, ends with 1.
    EXPECT_EQ(run.exitCode, 2) << c.text;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.text;
    EXPECT_FALSE(Exists(out)) << c.text;
  }
  // A text whose only field has no value on a file is a failure of that file, not a blank output.
  const auto empty = RunQel({"watermark", "--text", "{exif:Artist}", in, "--out-dir", out});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_THAT(empty.err, HasSubstr("the text is empty for this file"));
  EXPECT_FALSE(Exists(out + "/plain.png"));
}

}  // namespace

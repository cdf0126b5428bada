// The command's page drawn band by band: the file written equals the whole-page path's byte for
// byte over formats, band heights (cutting through the text and the image) and encoder threads;
// pages the bands cannot take go the whole-page way (grey and CMYK among them, which the command
// then writes as the whole page does); the text colour in an RGB page's profile and a per-file text
// are the same in bands; a broken input fails and leaves nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/colour_fixtures.h"
#include "engine/options/mark_items.h"
#include "engine/images/page_colour.h"
#include "engine/images/page_files.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/script_engine.h"
#include "engine/page/banded_page.h"
#include "engine/page/jpeg_block_page.h"
#include "engine_test_support.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::engine::BandedOutcome;
using qel::engine::PageWatermarker;
using qel::engine::WatermarkJob;
using qel::engine::WatermarkOptions;
using ::testing::HasSubstr;

namespace {

WatermarkJob Job(const std::string& input, const std::string& output, const std::string& format) {
  WatermarkJob job;
  job.input = input;
  job.output = output;
  job.format = format;
  return job;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BandedPageTest : public testing::Test {
 protected:
  BandedPageTest() {
    ::testing::internal::CaptureStdout();
    engine.LoadPlugins({enginetest::BinFolder()});
    ::testing::internal::GetCapturedStdout();
    WritePicture(folder / "mark.png", Pattern(61, 43, true, 5), FileFormat::Png);
    options.text = "Band by band";
    options.size = 40;
    options.colour = 0x2040C0;
    options.angle = 25;
    options.image = folder / "mark.png";
    options.force = true;
  }

  // The page written the whole-page way, as the command does it (convertColour: the text colour
  // and the image into the page's profile).
  std::string WholePage(const WatermarkJob& job, bool convertColour = true) {
    PageWatermarker watermarker(engine, options);
    std::string error;
    EXPECT_TRUE(watermarker.Prepare(error)) << error;
    qel::engine::Page page;
    EXPECT_TRUE(qel::engine::ReadPage(job.input, options.rawSize, page, error)) << error;
    if (options.dpi) page.colour->resolution = *options.dpi;
    if (convertColour) {
      watermarker.SetTextColour(qel::engine::TextColourForPage(page.metadata, options.colour));
      watermarker.SetImageProfile(page.metadata);
    }
    const qel::engine::TemplateContext context{job.input, job.number, page.colour->width, page.colour->height,
                                               1, 1, &page.metadata.exif};
    if (options.textTemplate.HasFields()) options.text = options.textTemplate.Expand(context);
    EXPECT_TRUE(watermarker.PreparePage(page.metadata, context, error)) << error;
    qel::engine::OwnedBitmap drawn = watermarker.Draw(std::move(page.colour), job.input, job.output, error);
    EXPECT_NE(drawn, nullptr) << error;
    if (!drawn) return {};
    qel::engine::PageWriteOptions write;
    write.format = qel::engine::OutputFormatOf(job, page.format);
    write.quality = options.quality;
    write.compression = options.compression;
    write.threads = options.threads;
    write.overwrite = true;
    write.jpegTables = qel::engine::SourceJpegTables(job.input, page.format, write.format, options);
    EXPECT_TRUE(qel::engine::WritePage(*drawn, page, write, job.output, error)) << error;
    return Bytes(job.output);
  }

  BandedOutcome InBands(const WatermarkJob& job, std::uint32_t rows, std::string& error) {
    PageWatermarker watermarker(engine, options);
    EXPECT_TRUE(watermarker.Prepare(error)) << error;
    const BandedOutcome drawn = qel::engine::WatermarkPageInBands(job, options, watermarker, rows, options.text, outcome);
    if (drawn == BandedOutcome::Failed) error = outcome.message;
    return drawn;
  }

  qel::engine::ScriptEngine engine;
  ScratchFolder folder;
  WatermarkOptions options;
  qel::engine::JobOutcome outcome;
};

TEST_F(BandedPageTest, BandsWriteTheWholePagesBytes) {
  struct Case {
    const char* input;
    FileFormat inputFormat;  // Unknown: raw RGB
    const char* outputFormat;
    unsigned threads;
    std::uint32_t height;
    std::optional<double> imageOpacity = std::nullopt;  // the image in a pass of its own
    bool linearProfile = false;  // an RGB profile far from sRGB: the text colour is converted into it
    const char* gravity = "";    // where the marks go; empty: the centre
    bool overlapStages = false;  // one encoder thread, the stages on threads of their own
  } cases[] = {
      // The image in its own pass away from the centre: the whole page must not draw it on a
      // crop of the middle.
      {"page.png", FileFormat::Png, "", 3, 601, 0.9, false, "southeast"},
      {"page.png", FileFormat::Png, "", 3, 601, std::nullopt, true},
      {"page.jpg", FileFormat::Jpeg, "", 3, 1100, 0.9, true},
      {"page.tif", FileFormat::Tiff, "png", 2, 601, std::nullopt, true},
      {"page.png", FileFormat::Png, "", 3, 601},
      {"page.png", FileFormat::Png, "", 3, 601, 0.9},
      {"page.jpg", FileFormat::Jpeg, "", 3, 1100, 0.9},
      {"page.png", FileFormat::Png, "", 1, 601},
      {"page.png", FileFormat::Png, "rgb", 0, 601},
      {"page.rgb", FileFormat::Unknown, "png", 2, 601},
      {"page.rgb", FileFormat::Unknown, "", 0, 601},
      // JPEG: one compressor on one thread or below 2 megapixels, strips of 256 rows above.
      {"page.jpg", FileFormat::Jpeg, "", 1, 601},
      {"page.jpg", FileFormat::Jpeg, "", 3, 601},
      {"page.jpg", FileFormat::Jpeg, "", 3, 1100},
      {"page.png", FileFormat::Png, "jpeg", 2, 1100},
      {"page.jpg", FileFormat::Jpeg, "png", 0, 601},
      {"page.rgb", FileFormat::Unknown, "jpeg", 0, 1100},
      {"page.tif", FileFormat::Tiff, "", 0, 601},
      {"page.tif", FileFormat::Tiff, "png", 2, 601},
      {"page.png", FileFormat::Png, "tiff", 0, 601},
      // One encoder thread with the stages overlapped, as a batch's last files: the bytes of one thread.
      {"page.jpg", FileFormat::Jpeg, "", 1, 1100, 0.9, false, "", true},
      {"page.png", FileFormat::Png, "", 1, 601, std::nullopt, false, "", true},
      {"page.png", FileFormat::Png, "jpeg", 1, 1100, std::nullopt, false, "", true},
      {"page.rgb", FileFormat::Unknown, "jpeg", 1, 1100, std::nullopt, false, "", true},
      // Pages of one row: one band, overlapped or not.
      {"page.jpg", FileFormat::Jpeg, "", 3, 1},
      {"page.rgb", FileFormat::Unknown, "", 1, 1},
      {"page.png", FileFormat::Png, "tiff", 0, 1},
  };
  for (const Case& c : cases) {
    // Wide enough for chunks of 87 rows in the PNG encoder, so that bands and chunks cut apart.
    const enginetest::Picture picture = Pattern(2000, c.height, false, 3);
    const std::string input = folder / c.input;
    if (c.inputFormat == FileFormat::Unknown) {
      options.rawSize = std::make_pair(picture.width, picture.height);
      std::vector<std::uint8_t> rgb(picture.pixels);
      for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
      enginetest::WriteText(input, std::string(rgb.begin(), rgb.end()));
    } else {
      options.rawSize.reset();
      qel::codecs::ImageMetadata metadata;
      metadata.dpiX = metadata.dpiY = 150;
      metadata.icc = c.linearProfile ? colourtest::LinearRgbProfile() : enginetest::IccProfile();
      WritePicture(input, picture, c.inputFormat, &metadata);
    }
    options.threads = c.threads;
    options.overlapStages = c.overlapStages;
    options.imageOpacity = c.imageOpacity;
    options.placement.gravity = c.gravity;
    WatermarkJob job = Job(input, folder / "whole.out", c.outputFormat);
    const std::string whole = WholePage(job);
    ASSERT_FALSE(whole.empty());
    if (c.linearProfile) {
      EXPECT_NE(WholePage(job, false), whole) << c.input << ": the text colour was not converted";
    }
    job.output = folder / "banded.out";
    for (std::uint32_t rows : {qel::engine::kAutomaticBandRows, 1u, 50u, 87u, 256u, c.height}) {
      std::string error;
      ASSERT_EQ(InBands(job, rows, error), BandedOutcome::Written) << c.input << ": " << error;
      EXPECT_TRUE(Bytes(job.output) == whole)
          << c.input << " to '" << c.outputFormat << "', " << c.threads << " threads"
          << (c.overlapStages ? " overlapped" : "") << ", in bands of " << rows;
    }
  }
}

TEST_F(BandedPageTest, SeveralMarksInBandsWriteTheWholePagesBytes) {
  const std::vector<std::string> markTexts = {
      "text={width} x {height};gravity=southeast;size=4%;margin=2%;color=white;opacity=0.9",
      "image=" + folder / "mark.png" + ";gravity=northwest;image-scale=2;opacity=0.8;margin=7",
      "text=COPY;tile;tile-gap=30,20;tile-stagger;angle=30;size=2%;color=#c00000;opacity=0.3",
  };
  std::string error;
  ASSERT_TRUE(qel::engine::ReadMarks(options, {}, "", markTexts, 0, options.marks, error)) << error;
  const enginetest::Picture picture = Pattern(2000, 601, false, 3);
  qel::codecs::ImageMetadata metadata;
  metadata.icc = colourtest::LinearRgbProfile();  // every mark's colour is converted into it
  WritePicture(folder / "page.png", picture, FileFormat::Png, &metadata);
  WatermarkJob job = Job(folder / "page.png", folder / "whole.png", "");
  const std::string whole = WholePage(job);
  ASSERT_FALSE(whole.empty());
  job.output = folder / "banded.png";
  for (std::uint32_t rows : {1u, 50u, 256u, 601u}) {
    ASSERT_EQ(InBands(job, rows, error), BandedOutcome::Written) << error;
    EXPECT_TRUE(Bytes(job.output) == whole) << "in bands of " << rows;
  }
  // The marks were drawn: without them the page differs.
  options.marks.clear();
  job.output = folder / "one.png";
  EXPECT_FALSE(WholePage(job) == whole);
}

TEST_F(BandedPageTest, PagesTheBandsCannotTakeGoTheWholePageWay) {
  WritePicture(folder / "alpha.png", Pattern(40, 30, true), FileFormat::Png);
  qel::codecs::ImageMetadata turned;
  turned.exif = enginetest::ExifBlock(6, "turned");
  turned.orientation = 6;  // TIFF's own tag
  WritePicture(folder / "turned.png", Pattern(40, 30, false), FileFormat::Png, &turned);
  WritePicture(folder / "turned.jpg", Pattern(40, 30, false), FileFormat::Jpeg, &turned);
  WritePicture(folder / "turned.tif", Pattern(40, 30, false), FileFormat::Tiff, &turned);
  WritePicture(folder / "alpha.tif", Pattern(40, 30, true), FileFormat::Tiff);
  WritePicture(folder / "page.webp", Pattern(40, 30, false), FileFormat::Webp);
  WritePicture(folder / "page.png", Pattern(40, 30, false), FileFormat::Png);
  struct Case {
    const char* input;
    const char* format;
  } cases[] = {{"alpha.png", ""}, {"turned.png", ""}, {"turned.jpg", ""}, {"turned.tif", ""}, {"alpha.tif", ""}, {"page.webp", ""}, {"page.png", "webp"}, {"page.png", "bmp"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(InBands(Job(folder / c.input, folder / "out", c.format), 16, error),
              BandedOutcome::NotSuitable)
        << c.input << " to '" << c.format << "'";
  }
  // A script may do anything with the page.
  enginetest::WriteText(folder / "mark.lua", "function watermark(page, params, info) return page end\n");
  options.script = folder / "mark.lua";
  std::string error;
  EXPECT_EQ(InBands(Job(folder / "page.png", folder / "out.png", ""), 16, error),
            BandedOutcome::NotSuitable);
  EXPECT_FALSE(enginetest::Exists(folder / "out.png"));
}

std::vector<std::uint8_t> GreyPng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& profile) {
  codec_test::PngContent content;
  content.width = width;
  content.height = height;
  content.colourType = 0;
  content.rows.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < content.rows.size(); ++i) content.rows[i] = static_cast<std::uint8_t>(i * 7 % 251);
  if (!profile.empty()) content.extraChunks.push_back({"iCCP", colourtest::IccpChunk(profile)});
  return codec_test::MakePng(content);
}

// Grey and CMYK pages are converted through their profile and may be written grey: the bands leave
// them, and an RGB profile the whole-page reader refuses, to the whole page, which the command then
// writes byte for byte as the whole-page path does (grey in, grey out while the text is grey).
TEST_F(BandedPageTest, GreyAndCmykPagesGoTheWholePageWayAndStayAsTheyWouldBe) {
  WriteBytes(folder / "grey.png", GreyPng(300, 200, {}));
  WriteBytes(folder / "grey-profile.png", GreyPng(300, 200, colourtest::LinearGreyProfile()));
  std::vector<std::uint8_t> cmyk(std::size_t{40} * 30 * 4, 0x40);
  WriteBytes(folder / "cmyk.jpg", colourtest::CmykJpeg(40, 30, cmyk, true, {}));
  qel::codecs::ImageMetadata wrongProfile;
  wrongProfile.icc = colourtest::LinearGreyProfile();
  WritePicture(folder / "wrong-profile.jpg", Pattern(40, 30, false), FileFormat::Jpeg, &wrongProfile);
  for (const char* input : {"grey.png", "grey-profile.png", "cmyk.jpg", "wrong-profile.jpg"}) {
    std::string error;
    EXPECT_EQ(InBands(Job(folder / input, folder / "out.png", "png"), 16, error),
              BandedOutcome::NotSuitable)
        << input;
  }
  EXPECT_FALSE(enginetest::Exists(folder / "out.png"));

  for (const char* input : {"grey.png", "grey-profile.png"}) {
    const std::vector<std::string> arguments = {"--text", "Grey", "--size", "40", "--color", "#707070", "--force",
                                                folder / input, "-o", folder / "command.png"};
    int exitCode = 0;
    WatermarkOptions parsed;
    ASSERT_EQ(qel::engine::ParseWatermarkOptions(arguments, parsed, exitCode), qel::engine::ParseOutcome::Run);
    options = parsed;
    const std::string whole = WholePage(Job(folder / input, folder / "whole.png", ""));
    std::vector<std::string> command = {"watermark"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto ran = enginetest::RunQel(command);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_TRUE(Bytes(folder / "command.png") == whole) << input;
    EXPECT_EQ(Bytes(folder / "command.png").substr(25, 1), std::string(1, '\0')) << input << ": not written grey";
  }
}

// A per-file text is filled in from the page before the first band, and the times are the steps'.
// Margins and tile gaps given as shares are of the whole page, not of the band being drawn.
TEST_F(BandedPageTest, PlacementSharesAreOfTheWholePage) {
  WritePicture(folder / "page.png", Pattern(900, 601, false, 3), FileFormat::Png);
  qel::engine::PlacementOptions corner;
  corner.gravity = "southeast";
  corner.margin = qel::engine::PageLength{6, true};
  qel::engine::PlacementOptions tiles;
  tiles.tile = true;
  tiles.gapX = {4, true};
  tiles.gapY = {9, true};
  // The image turned with the text: bands cut through its turned box.
  qel::engine::PlacementOptions turned;
  turned.imageAngle = 25;
  qel::engine::PlacementOptions turnedCorner = corner;
  turnedCorner.imageAngle = 25;
  qel::engine::PlacementOptions turnedTiles = tiles;
  turnedTiles.imageAngle = 25;
  for (const qel::engine::PlacementOptions& placement : {corner, tiles, turned, turnedCorner, turnedTiles}) {
    options.placement = placement;
    WatermarkJob job = Job(folder / "page.png", folder / "whole.png", "");
    const std::string whole = WholePage(job);
    ASSERT_FALSE(whole.empty());
    job.output = folder / "banded.png";
    for (std::uint32_t rows : {7u, 50u, 256u}) {
      std::string error;
      ASSERT_EQ(InBands(job, rows, error), BandedOutcome::Written) << error;
      EXPECT_TRUE(Bytes(job.output) == whole) << (placement.tile ? "tiled" : placement.gravity.empty() ? "centred" : "in a corner")
                                              << ", image at " << placement.imageAngle << " degrees, bands of " << rows;
    }
  }
}

TEST_F(BandedPageTest, APerFileTextIsFilledInBeforeTheBands) {
  WritePicture(folder / "page.png", Pattern(700, 300, false, 3), FileFormat::Png);
  std::string error;
  ASSERT_TRUE(options.textTemplate.Parse("{stem} {width}x{height} #{n}", 0, error)) << error;
  options.image.clear();
  WatermarkJob job = Job(folder / "page.png", folder / "whole.png", "");
  job.number = 7;
  const std::string whole = WholePage(job);
  EXPECT_EQ(options.text, "page 700x300 #7");
  options.text = "not filled in";
  job.output = folder / "banded.png";
  ASSERT_EQ(InBands(job, 64, error), BandedOutcome::Written) << error;
  EXPECT_EQ(options.text, "page 700x300 #7");
  EXPECT_TRUE(Bytes(job.output) == whole);
  EXPECT_GT(outcome.times.drawMs, 0);
  EXPECT_GT(outcome.times.writeMs, 0);
}

TEST_F(BandedPageTest, ATruncatedInputFailsAndLeavesNoOutput) {
  struct Case {
    std::string name;
    FileFormat format;
    const char* outputFormat;
  } cases[] = {{"page.png", FileFormat::Png, "png"}, {"page.jpg", FileFormat::Jpeg, "jpeg"}};
  for (const auto& [name, format, outputFormat] : cases) {
    WritePicture(folder / name, Pattern(300, 400, false), format);
    const std::string bytes = Bytes(folder / name);
    enginetest::WriteText(folder / "cut", bytes.substr(0, bytes.size() / 2));
    std::string error;
    EXPECT_EQ(InBands(Job(folder / "cut", folder / "out", outputFormat), 64, error), BandedOutcome::Failed)
        << name;
    EXPECT_EQ(error, "the image data is truncated or malformed") << name;
    EXPECT_FALSE(enginetest::Exists(folder / "out")) << name;
    EXPECT_EQ(folder.Entries().size(), 3u) << name;  // the mark, the page and the cut file only
    std::remove((folder / name).c_str());
  }
}

TEST(BandedPageCommand, VerboseSaysWhichWayThePageWent) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(64, 48, false), FileFormat::Png);
  WritePicture(folder / "alpha.png", Pattern(64, 48, true), FileFormat::Png);
  const auto outcome = enginetest::RunQel({"watermark", "-v", "--text", "x", folder / "page.png", folder / "alpha.png",
                                           "--out-dir", folder / "out"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("page.png (read "));
  EXPECT_THAT(outcome.err, HasSubstr("; in bands of 256 rows)"));
  EXPECT_THAT(outcome.err, HasSubstr("; whole page)"));
  EXPECT_EQ(outcome.out, "");
}

}  // namespace

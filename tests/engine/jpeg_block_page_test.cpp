// A JPEG watermarked into a JPEG keeps the source's blocks: over a table of sources (samplings,
// progressive, restart markers, grey, odd sizes, EXIF and ICC) and of marks (every gravity, turned,
// tiled, several marks, outline and shadow) drawn by the module, the pixels away from the MCUs the
// drawing changed are the source's, the tables and sampling are the source's, the drawn MCUs hold
// the module's drawing within the quantisation error, and every band height and the whole page give
// the same file. The command says with -v which way each JPEG went.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/images/bitmap_locks.h"
#include "engine/images/page_colour.h"
#include "engine/images/page_files.h"
#include "engine/options/mark_items.h"
#include "engine/page/jpeg_block_page.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/script_engine.h"
#include "engine_test_support.h"
#include "host/codecs/jpeg/jpeg_block_copy.h"
#include "tests/support/colour_fixtures.h"
#include "tests/support/libjpeg_writer.h"

using namespace enginetest;
using qel::engine::BandedOutcome;
using qel::engine::PageWatermarker;
using qel::engine::WatermarkJob;
using qel::engine::WatermarkOptions;
using ::testing::HasSubstr;

namespace {

// Reads the file as raw bytes, with binary mode so that no line-end translation alters them; the
// default-built iterator marks the end. A file that cannot be opened gives an empty string instead
// of an error, which the check on off.jpg at the end relies on.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tables below fill this by position, so the order of the fields matters and trailing ones
// fall back to their defaults. {"restarts", 333, 201, 75, 2, 2, false, 5, false, true} is a
// baseline colour file with a restart interval of 5 and metadata.
struct Source {
  const char* name;
  std::uint32_t width, height;
  int quality;
  // Sampling factors of the first component alone; libjpeg leaves the two chroma components at
  // 1x1. So 2,2 is 4:2:0 with MCUs of 16x16 pixels, 2,1 is 4:2:2 with 16x8, and 1,1 is 4:4:4 with
  // 8x8. Ignored for a grey source.
  int lumaH, lumaV;
  bool progressive = false;
  // Counted in MCUs, as libjpeg counts it; 0 writes no restart markers.
  unsigned restartInterval = 0;
  bool grey = false;
  bool metadata = false;  // EXIF and an RGB profile
  bool linearProfile = false;  // a profile far from sRGB instead: the marks' colours are converted into it
};

std::vector<std::uint8_t> SourceFile(const Source& source) {
  const int components = source.grey ? 1 : 3;
  std::vector<std::uint8_t> samples(std::size_t{source.width} * source.height * components);
  // A ramp across and down the page with a small ripple, different in each component. Sums past
  // 255 wrap in the cast: with a width of 320, x=160 and y=0, component 1 is 40+150+0+1=191, while
  // component 2 is 40+225+0+2=267 and is stored as 11. The wraps put hard edges into the picture
  // besides the smooth parts.
  for (std::uint32_t y = 0; y < source.height; ++y)
    for (std::uint32_t x = 0; x < source.width; ++x)
      for (int c = 0; c < components; ++c)
        samples[(std::size_t{y} * source.width + x) * components + c] =
            static_cast<std::uint8_t>(40 + (x * (c + 1) * 150) / source.width + (y * 50) / source.height + (x * y + c) % 7);
  // The linear profile wins when both flags are set; metadata would then still add its EXIF block
  // further down.
  const std::vector<std::uint8_t> profile = source.linearProfile ? colourtest::LinearRgbProfile()
                                            : source.metadata    ? IccProfile()
                                                                 : std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> bytes = codec_test::LibjpegFile(
      source.width, source.height, components, source.grey ? JCS_GRAYSCALE : JCS_RGB, samples, profile,
      [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, source.quality, TRUE);
        // A grey file keeps the library's own sampling for its single component, which is what
        // lets the test below count its MCUs as 8x8.
        if (!source.grey) {
          info.comp_info[0].h_samp_factor = source.lumaH;
          info.comp_info[0].v_samp_factor = source.lumaV;
        }
        if (source.progressive) jpeg_simple_progression(&info);
        info.restart_interval = source.restartInterval;
      });
  if (source.metadata) {
    const std::vector<std::uint8_t> exif = ExifBlock(1, "kept");
    // The length field of a JPEG segment counts its own two bytes and the six of "Exif\0\0", but
    // not the FF E1 before it, hence 8 more than the block. It is stored high byte first: a block
    // of 100 bytes gives 108, written as 00 6C.
    const std::size_t length = exif.size() + 8;
    std::vector<std::uint8_t> marker = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
    marker.insert(marker.end(), exif.begin(), exif.end());
    // The first two bytes are the start-of-image marker, which must stay first, so the EXIF
    // segment goes in directly behind it.
    bytes.insert(bytes.begin() + 2, marker.begin(), marker.end());
  }
  return bytes;
}

struct FileParameters {
  // One entry of 64 values for each slot in use, in slot order. Empty slots are skipped, so an
  // index here need not be the slot's number.
  std::vector<std::vector<std::uint16_t>> tables;
  // Horizontal then vertical factor for each component in turn: a 4:2:0 file gives 2,2,1,1,1,1.
  std::vector<int> sampling;
  bool progressive = false;
  unsigned restartInterval = 0;
};

// Reads the headers up to the first scan and decodes no pixels. The standard libjpeg error handler
// ends the process on a fatal error, so the bytes must be a readable JPEG; an empty string would
// stop the whole test program instead of failing one test.
FileParameters ParametersOf(const std::string& bytes) {
  FileParameters parameters;
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  // The error handler has to be in place before the decompressor is created, because creation
  // already reports its errors through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  // libjpeg reads from this memory without copying it, so the string must stay alive until the
  // decompressor is destroyed.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // The tables belong to the decompressor and go when it is destroyed, so their values are copied
  // out here.
  for (int t = 0; t < NUM_QUANT_TBLS; ++t)
    if (info.quant_tbl_ptrs[t] != nullptr)
      parameters.tables.emplace_back(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + 64);
  for (int c = 0; c < info.num_components; ++c) {
    parameters.sampling.push_back(info.comp_info[c].h_samp_factor);
    parameters.sampling.push_back(info.comp_info[c].v_samp_factor);
  }
  parameters.progressive = info.progressive_mode;
  parameters.restartInterval = info.restart_interval;
  jpeg_destroy_decompress(&info);
  return parameters;
}

struct Marks {
  const char* name;
  std::vector<std::string> items;  // --mark items; the first is the command's own mark
};

class JpegBlockPageTest : public testing::Test {
 protected:
  JpegBlockPageTest() {
    ::testing::internal::CaptureStdout();
    // Whatever loading the plug-ins prints is captured and dropped, so it does not mix with the
    // test's own output. GoogleTest builds the fixture anew for each test, so this runs once per
    // test and all the mark sets of one test share the engine.
    engine.LoadPlugins({enginetest::BinFolder()});
    ::testing::internal::GetCapturedStdout();
    WritePicture(folder / "logo.png", Pattern(41, 23, true, 5), qel::codecs::FileFormat::Png);
  }

  // The options for the marks: the first item is the command's own mark, the rest --mark.
  void SetMarks(const Marks& marks) {
    // Starting from fresh options keeps the marks and style of the previous set from leaking into
    // this one.
    options = WatermarkOptions{};
    options.force = true;
    std::string error;
    std::vector<qel::engine::MarkOptions> parsed;
    ASSERT_TRUE(qel::engine::ReadMarks(options, {}, "", marks.items, 0, parsed, error)) << error;
    // Assigns only the MarkOptions part of the options, so settings outside it, such as force,
    // stay as set above. For "west east" the W mark lands here and the E mark becomes marks[0].
    static_cast<qel::engine::MarkOptions&>(options) = parsed.front();
    options.marks.assign(parsed.begin() + 1, parsed.end());
  }

  qel::engine::ScriptEngine engine;
  ScratchFolder folder;
  WatermarkOptions options;
};

// The page decoded and drawn whole by the module, as the whole-page path draws it.
qel::engine::OwnedBitmap DrawWholePage(qel::engine::ScriptEngine& engine, WatermarkOptions& options,
                                       const std::string& input, qel::engine::Page& page) {
  // The order matters: the text colour and the image profile come from the page's metadata, so the
  // page is read before they are set, and both are set before the page is prepared and drawn.
  // EXPECT is used throughout because ASSERT cannot stand in a function that returns a value.
  PageWatermarker watermarker(engine, options);
  std::string error;
  EXPECT_TRUE(watermarker.Prepare(error)) << error;
  EXPECT_TRUE(qel::engine::ReadPage(input, std::nullopt, page, error)) << error;
  watermarker.SetTextColour(qel::engine::TextColourForPage(page.metadata, options.colour));
  watermarker.SetImageProfile(page.metadata);
  // Takes the width and height now, since Draw is handed the bitmap below and page.colour cannot
  // be used afterwards. It also points into the page's EXIF data, so the page must outlive it.
  const qel::engine::TemplateContext context{input, 1, page.colour->width, page.colour->height, 1, 1, &page.metadata.exif};
  EXPECT_TRUE(watermarker.PreparePage(page.metadata, context, error)) << error;
  qel::engine::OwnedBitmap drawn = watermarker.Draw(std::move(page.colour), input, "whole.jpg", error);
  EXPECT_NE(drawn, nullptr) << error;
  return drawn;
}

TEST_F(JpegBlockPageTest, KeepsTheSourcesBlocksAwayFromTheMarks) {
  // Most sizes are no multiple of the MCU, so the last column and row are cut off. At 333x201 with
  // 16x16 MCUs the last column holds 13 pixels and the last row 9.
  const Source sources[] = {
      {"q75-420", 333, 201, 75, 2, 2},
      {"q85-422", 320, 200, 85, 2, 1},
      {"q90-444", 301, 187, 90, 1, 1, false, 0, false, true},
      {"progressive", 333, 201, 80, 2, 2, true},
      {"restarts", 333, 201, 75, 2, 2, false, 5, false, true},
      {"grey", 301, 199, 75, 1, 1, false, 0, true},
      {"linear-profile", 200, 136, 80, 2, 2, false, 0, false, false, true},
  };
  const std::string logo = "image=" + folder / "logo.png";
  const Marks markSets[] = {
      {"southeast", {"text=© Block 2026;gravity=southeast;margin=2%;size=7%;color=white;opacity=0.85"}},
      {"northwest", {"text=NW;gravity=northwest;size=9%;color=black;opacity=0.6"}},
      {"north", {"text=N;gravity=north;margin=3;size=8%;color=white"}},
      {"northeast", {logo + ";gravity=northeast;opacity=0.9"}},
      {"west east", {"text=W;gravity=west;size=8%", "text=E;gravity=east;size=8%;color=white"}},
      {"southwest south", {"text=SW;gravity=southwest;size=6%;stroke=2,black;color=white",
                           "text=S;gravity=south;size=6%;shadow=3,3,2,black;color=white"}},
      {"turned centre", {"text=TURNED;angle=30;size=9%;color=white;opacity=0.5"}},
      {"tiled", {"text=T;tile;tile-gap=60,50;angle=20;size=4%;color=black;opacity=0.3"}},
  };
  for (const Source& source : sources) {
    const std::string input = folder / (std::string(source.name) + ".jpg");
    const std::vector<std::uint8_t> sourceBytes = SourceFile(source);
    WriteBytes(input, sourceBytes);
    const FileParameters sourceParameters = ParametersOf(std::string(sourceBytes.begin(), sourceBytes.end()));
    for (const Marks& marks : markSets) {
      const std::string label = std::string(source.name) + ", " + marks.name;
      SetMarks(marks);
      // Grey pages keep their blocks under grey marks only; the logo has colour.
      if (source.grey && std::string(marks.name) == "northeast") continue;
      WatermarkJob job;
      job.input = input;
      job.output = folder / "banded.jpg";
      std::string first;
      // The automatic height, 16 rows (one MCU row at 4:2:0, two at 4:4:4), 48 rows and the whole
      // page at once. Each pass gets its own watermarker, so nothing kept from one band height can
      // help or spoil the next.
      for (std::uint32_t rows : {qel::engine::kAutomaticBandRows, 16u, 48u, source.height}) {
        PageWatermarker watermarker(engine, options);
        std::string error;
        ASSERT_TRUE(watermarker.Prepare(error)) << error;
        qel::engine::JobOutcome outcome;
        std::string whyNot;
        std::string text = options.text;
        // Any outcome other than Written fails, so a source that was not handled by the block copy
        // cannot pass unnoticed; whyNot then shows the reason.
        ASSERT_EQ(qel::engine::WatermarkJpegKeepingBlocks(job, options, watermarker, rows, text, outcome, whyNot),
                  BandedOutcome::Written)
            << label << ": " << whyNot << outcome.message;
        // Each pass overwrites the same output, so the bytes of the automatic height are kept in
        // memory and the others compared with them. Comparing inside EXPECT_TRUE keeps a failure
        // from printing two whole binary files.
        if (first.empty()) first = Bytes(job.output);
        else EXPECT_TRUE(Bytes(job.output) == first) << label << ": bands of " << rows << " rows changed the file";
      }
      // Allows 3% growth plus 4096 bytes for the drawn blocks: a source of 40000 bytes must give
      // fewer than 41200+4096=45296.
      EXPECT_LT(first.size(), sourceBytes.size() * 103 / 100 + 4096) << label;

      // Today's drawing of the whole page, the MCUs it changes, and the file the block copy writes
      // from it in one piece.
      qel::engine::Page page;
      qel::engine::OwnedBitmap drawn = DrawWholePage(engine, options, input, page);
      ASSERT_TRUE(drawn) << label;
      // The source is decoded a second time because drawing used up the page's own bitmap, and the
      // undrawn pixels are needed for the comparison.
      const Picture decoded = ReadPicture(input);
      qel::engine::ReadLock drawnLock(*drawn);
      const std::uint32_t w = source.width, h = source.height;
      const std::uint32_t mcuW = source.grey ? 8 : 8 * source.lumaH, mcuH = source.grey ? 8 : 8 * source.lumaV;
      // Rounded up so that a cut-off MCU counts: 333 pixels at 16 give (333+15)/16=21 across and
      // 201 give 13 down, 273 flags in all. Pixel (320,200) then falls in 12*21+20=272, the last
      // one.
      const std::uint32_t across = (w + mcuW - 1) / mcuW;
      std::vector<std::uint8_t> changed(std::size_t{across} * ((h + mcuH - 1) / mcuH), 0);
      // One differing byte in one pixel is enough to flag the whole MCU, since a JPEG can only
      // replace its coefficients block by block.
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          if (std::memcmp(decoded.at(x, y), drawnLock.rows() + y * drawn->stride + x * 3, 3) != 0)
            changed[std::size_t{y / mcuH} * across + x / mcuW] = 1;
      {
        std::string reason;
        qel::codecs::DecodeStatus status = qel::codecs::DecodeStatus::Corrupt;
        auto copy = qel::codecs::JpegBlockCopy::Open(input, reason, status);
        ASSERT_TRUE(copy) << reason;
        std::vector<std::uint8_t> rows(std::size_t{w} * 3 * h);
        ASSERT_EQ(copy->ReadRows(rows.data(), std::size_t{w} * 3, h), qel::codecs::DecodeStatus::Ok);
        // Takes the rows as decoded beside the rows as drawn, each with its own stride: the
        // decoded ones are packed, the bitmap's may be padded. The range 0 to h hands over the
        // page in a single call, as the bands above do piece by piece.
        ASSERT_EQ(copy->Replace(rows.data(), std::size_t{w} * 3, drawnLock.rows(), drawn->stride, 0, h),
                  qel::codecs::EncodeStatus::Ok);
        qel::codecs::EncodeOptions encode;
        encode.format = qel::codecs::FileFormat::Jpeg;
        encode.pixelsOriented = true;
        std::FILE* file = std::fopen((folder / "whole.jpg").c_str(), "wb");
        ASSERT_EQ(copy->Write(copy->metadata(), encode, file), qel::codecs::EncodeStatus::Ok);
        // Closing flushes what is still buffered; the file is read back on the next line and would
        // otherwise look cut short.
        std::fclose(file);
        EXPECT_TRUE(Bytes(folder / "whole.jpg") == first) << label << ": the whole page's drawing gave another file";
      }

      const FileParameters written = ParametersOf(first);
      EXPECT_EQ(written.tables, sourceParameters.tables) << label;
      EXPECT_EQ(written.sampling, sourceParameters.sampling) << label;
      EXPECT_EQ(written.progressive, sourceParameters.progressive) << label;
      EXPECT_EQ(written.restartInterval, sourceParameters.restartInterval) << label;

      // The quantisation error of the drawing: the drawn page compressed whole with the source's
      // settings, as a re-encode that kept them would.
      std::vector<std::uint8_t> packed(std::size_t{source.width} * source.height * (source.grey ? 1 : 3));
      for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
          const std::uint8_t* d = drawnLock.rows() + y * drawn->stride + x * 3;
          // One channel is enough for a grey source, as the coloured logo was skipped above and
          // the remaining marks leave the three channels equal.
          if (source.grey) packed[std::size_t{y} * source.width + x] = d[0];
          else std::memcpy(packed.data() + (std::size_t{y} * source.width + x) * 3, d, 3);
        }
      // The bitmap's rows are in blue, green, red order, unlike the RGB samples the source was
      // made from. Progressive mode and restart markers are left out because they change only how
      // the coefficients are coded, not their values.
      const std::vector<std::uint8_t> reencoded = codec_test::LibjpegFile(
          source.width, source.height, source.grey ? 1 : 3, source.grey ? JCS_GRAYSCALE : JCS_EXT_BGR, packed, {},
          [&](jpeg_compress_struct& info) {
            jpeg_set_quality(&info, source.quality, TRUE);
            if (!source.grey) {
              info.comp_info[0].h_samp_factor = source.lumaH;
              info.comp_info[0].v_samp_factor = source.lumaV;
            }
          });
      WriteBytes(folder / "reencoded.jpg", reencoded);
      const Picture reference = ReadPicture(folder / "reencoded.jpg");
      // The output now holds the file of the last band height, which the loop above compared with
      // the first.
      const Picture result = ReadPicture(job.output);
      std::size_t changedAway = 0, drawnPixels = 0, changedMcus = 0;
      long drawnError = 0, referenceError = 0;
      for (std::uint8_t flag : changed) changedMcus += flag;
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          // Flagged MCUs are measured against the drawing, for the result and the whole re-encode
          // alike, and take no part in the check for untouched pixels.
          if (changed[std::size_t{y / mcuH} * across + x / mcuW]) {
            const std::uint8_t* d = drawnLock.rows() + y * drawn->stride + x * 3;
            for (int c = 0; c < 3; ++c) {
              drawnError += std::abs(int{result.at(x, y)[c]} - int{d[c]});
              referenceError += std::abs(int{reference.at(x, y)[c]} - int{d[c]});
            }
            ++drawnPixels;
            continue;
          }
          // The decoder's chroma upsampling reaches one pixel into a neighbouring MCU.
          bool near = false;
          for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) {
              // Signed, so that the neighbour left of column 0 is -1 and is turned away by the
              // range test before it can index the flags. At 4:2:0 with only the MCU over x=16 to
              // 31 changed, columns 15 and 32 are let off while 14 and 33 must match exactly.
              const long nx = long{x} + dx, ny = long{y} + dy;
              near = nx >= 0 && ny >= 0 && nx < long{w} && ny < long{h} &&
                     changed[std::size_t(ny / mcuH) * across + std::size_t(nx / mcuW)];
            }
          if (!near && std::memcmp(result.at(x, y), decoded.at(x, y), 3) != 0) ++changedAway;
        }
      EXPECT_EQ(changedAway, 0u) << label;
      // Must come before the means: with no flagged MCU, drawnPixels is 0 and they would divide by
      // zero, while the check above would have compared a page without any mark.
      ASSERT_GT(changedMcus, 0u) << label << ": nothing was drawn";
      const double mean = static_cast<double>(drawnError) / (drawnPixels * 3);
      const double referenceMean = static_cast<double>(referenceError) / (drawnPixels * 3);
      // The allowance is a tenth over the re-encode's own mean error plus a quarter of a level, so
      // a reference of 2.0 lets the result reach just under 2.45.
      EXPECT_LT(mean, referenceMean * 1.1 + 0.25) << label << ": against a whole re-encode's " << referenceMean;
    }
  }
}

TEST_F(JpegBlockPageTest, TheCommandSaysWhichWayAJpegWent) {
  const Source source{"photo", 320, 240, 75, 2, 2};
  const std::vector<std::uint8_t> bytes = SourceFile(source);
  WriteBytes(folder / "photo.jpg", bytes);
  const std::vector<std::string> mark = {"--text", "corner", "--gravity", "southeast", "--size", "6%", "-v", "-f"};
  // The extra arguments follow the common ones. Only options of the watermark command itself can
  // be passed this way; the message is looked for in both output streams because either may carry
  // it.
  const auto run = [&](std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> arguments = {"watermark", folder / "photo.jpg", "-o", folder / output};
    arguments.insert(arguments.end(), mark.begin(), mark.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunQel(arguments);
  };
  const Outcome kept = run({}, "kept.jpg");
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_THAT(kept.out + kept.err, HasSubstr("the source's JPEG blocks kept"));
  EXPECT_EQ(ParametersOf(Bytes(folder / "kept.jpg")).tables,
            ParametersOf(std::string(bytes.begin(), bytes.end())).tables);

  // An explicit quality re-encodes at it.
  const Outcome quality = run({"--quality", "95"}, "quality.jpg");
  ASSERT_EQ(quality.exitCode, 0) << quality.err;
  EXPECT_THAT(quality.out + quality.err, HasSubstr("blocks not kept: --quality 95 was given"));
  EXPECT_NE(ParametersOf(Bytes(folder / "quality.jpg")).tables, ParametersOf(Bytes(folder / "kept.jpg")).tables);

  // Another format, and a memory limit too small for the blocks.
  const Outcome png = run({"--format", "png"}, "photo.png");
  ASSERT_EQ(png.exitCode, 0) << png.err;
  EXPECT_THAT(png.out + png.err, HasSubstr("the output is png"));
  // Not made with run, since --memory-limit stands before the command's name and run places its
  // extras after it.
  const Outcome limited = RunQel({"--memory-limit", "8M", "watermark", folder / "photo.jpg", "-o", folder / "limited.jpg",
                                  "--text", "corner", "-v", "-f"});
  ASSERT_EQ(limited.exitCode, 0) << limited.err;
  EXPECT_THAT(limited.out + limited.err, HasSubstr("do not fit under --memory-limit"));
  EXPECT_THAT(limited.out + limited.err, HasSubstr("re-encoded with its quantisation tables"));
  // The re-encode keeps the source's quality.
  EXPECT_EQ(ParametersOf(Bytes(folder / "limited.jpg")).tables, ParametersOf(std::string(bytes.begin(), bytes.end())).tables);

  // The marks are drawn more than once (on plain bands to find where they reach): what lies off the
  // page is still said once.
  const Outcome off = run({"--image", folder / "logo.png", "--offset", "5000,0"}, "off.jpg");
  ASSERT_EQ(off.exitCode, 0) << off.err;
  std::size_t said = 0;
  // Counts every occurrence by resuming the search one character past the last hit.
  for (std::size_t at = off.err.find("entirely off the page"); at != std::string::npos;
       at = off.err.find("entirely off the page", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << off.err;
  EXPECT_FALSE(Bytes(folder / "off.jpg").empty());

  // A grey page that a coloured mark turns into colour goes the usual way.
  const Source grey{"grey", 96, 64, 75, 1, 1, false, 0, true};
  WriteBytes(folder / "grey.jpg", SourceFile(grey));
  const Outcome coloured = RunQel({"watermark", folder / "grey.jpg", "-o", folder / "grey-out.jpg", "--text", "RED",
                                   "--color", "red", "--opacity", "1", "-v", "-f"});
  ASSERT_EQ(coloured.exitCode, 0) << coloured.err;
  EXPECT_THAT(coloured.out + coloured.err, HasSubstr("puts colour on its grey page"));
  const Picture greyResult = ReadPicture(folder / "grey-out.jpg");
  bool hasColour = false;
  for (std::uint32_t y = 0; y < greyResult.height; ++y)
    for (std::uint32_t x = 0; x < greyResult.width; ++x)
      hasColour |= greyResult.at(x, y)[2] > greyResult.at(x, y)[1] + 40;
  EXPECT_TRUE(hasColour) << "the red mark was lost";
}

}  // namespace

// qel watermark's formats and metadata: every output format round-trips the pixels, resolution,
// metadata and alpha are kept, EXIF orientation is applied, grey and 16-bit pages become colour.
#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST_F(WatermarkCommand, EveryOutputFormatRoundTripsThePixels) {
  // A palette-sized pattern, so that GIF holds it exactly too.
  Picture source{16, 12, false, {}};
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      source.pixels.insert(source.pixels.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 20),
                                                 static_cast<std::uint8_t>((x + y) % 2 ? 255 : 0)});
  const std::string input = folder_ / "page.png";
  WritePicture(input, source, FileFormat::Png);

  // JPEG is lossy: the command's output decodes to what the codec alone makes of the page.
  WritePicture(folder_ / "reference.jpg", source, FileFormat::Jpeg, nullptr, 100);
  const Picture jpegReference = ReadPicture(folder_ / "reference.jpg");
  for (const std::string format : {"png", "tiff", "bmp", "gif", "webp", "jpeg"}) {
    const std::string out = folder_ / ("out." + format);
    // Opacity 0: the watermark is drawn invisibly, so the page comes out as it went in.
    const auto outcome = Watermark({"--image", logo_, "--opacity", "0", "--quality", "100", "--format", format, input,
                                    "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << format << ": " << outcome.err;
    EXPECT_EQ(MaxDifference(ReadPicture(out), format == "jpeg" ? jpegReference : source), 0) << format;
    // And each format is read: back to PNG, the lossless ones give the page again.
    const std::string back = folder_ / ("back-" + format + ".png");
    const auto again = Watermark({"--image", logo_, "--opacity", "0", out, "-o", back});
    ASSERT_EQ(again.exitCode, 0) << format << ": " << again.err;
    if (format != "jpeg") {
      EXPECT_EQ(MaxDifference(ReadPicture(back), source), 0) << format;
    }
  }

  // Raw in and out, by --raw-size.
  const std::string raw = folder_ / "page.rgb";
  std::string bytes;
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      const std::uint8_t* p = source.at(x, y);
      bytes += static_cast<char>(p[2]), bytes += static_cast<char>(p[1]), bytes += static_cast<char>(p[0]);
    }
  WriteText(raw, bytes);
  const auto rawOutcome = Watermark({"--image", logo_, "--opacity", "0", "--raw-size", "16x12", raw, "-o", folder_ / "out.rgb"});
  ASSERT_EQ(rawOutcome.exitCode, 0) << rawOutcome.err;
  EXPECT_EQ(ReadText(folder_ / "out.rgb"), bytes);
  const auto toPng = Watermark({"--image", logo_, "--opacity", "0", "--raw-size", "16x12", raw, "-o", folder_ / "raw.png"});
  ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
  EXPECT_EQ(MaxDifference(ReadPicture(folder_ / "raw.png"), source), 0);

  const auto wrongSize = Watermark({"--image", logo_, "--raw-size", "15x12", raw, "-o", folder_ / "bad.rgb"});
  EXPECT_EQ(wrongSize.exitCode, 1);
  EXPECT_THAT(wrongSize.err, HasSubstr("page.rgb: is 576 bytes, not 540"));
}

TEST_F(WatermarkCommand, ResolutionAndMetadataAreKept) {
  ImageMetadata metadata;
  metadata.dpiX = metadata.dpiY = 300;
  metadata.exif = enginetest::ExifBlock(1, "a page with a description");
  metadata.icc = enginetest::IccProfile();
  metadata.xmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};
  for (const auto& [format, name] : std::vector<std::pair<FileFormat, std::string>>{
           {FileFormat::Jpeg, "page.jpg"}, {FileFormat::Png, "page.png"}, {FileFormat::Tiff, "page.tif"}}) {
    const std::string input = folder_ / name;
    WritePicture(input, Pattern(20, 10, false), format, &metadata);
    const std::string out = folder_ / ("out-" + name);
    const auto outcome = Watermark({"--image", logo_, input, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
    ImageMetadata kept;
    ReadPicture(out, &kept);
    EXPECT_NEAR(kept.dpiX, 300, 0.5) << name;
    EXPECT_NEAR(kept.dpiY, 300, 0.5) << name;
    // TIFF keeps the EXIF sub-directory; its main directory is the file's own.
    const std::string exif(kept.exif.begin(), kept.exif.end());
    EXPECT_THAT(exif, HasSubstr(enginetest::kExifDateTaken)) << name;
    if (format != FileFormat::Tiff) {
      EXPECT_THAT(exif, HasSubstr("a page with a description")) << name;
    }
    EXPECT_EQ(kept.icc, metadata.icc) << name;
    EXPECT_EQ(kept.xmp, metadata.xmp) << name;
  }
  // BMP keeps the resolution (it has no room for the rest).
  WritePicture(folder_ / "page.bmp", Pattern(20, 10, false), FileFormat::Bmp, &metadata);
  ASSERT_EQ(Watermark({"--image", logo_, folder_ / "page.bmp", "-o", folder_ / "out.bmp"}).exitCode, 0);
  ImageMetadata bmp;
  ReadPicture(folder_ / "out.bmp", &bmp);
  EXPECT_NEAR(bmp.dpiX, 300, 0.5);

  // --dpi changes the scale of the text only; the file keeps its own resolution.
  ASSERT_EQ(Watermark({"--image", logo_, "--dpi", "72", folder_ / "page.png", "-o", folder_ / "dpi.png"}).exitCode, 0);
  ImageMetadata dpi;
  ReadPicture(folder_ / "dpi.png", &dpi);
  EXPECT_NEAR(dpi.dpiX, 300, 0.5);
}

TEST_F(WatermarkCommand, AlphaIsKeptAndTheColourPlanesAreDrawn) {
  const Picture page = Pattern(10, 6, true);
  const std::string input = folder_ / "page.png";
  WritePicture(input, page, FileFormat::Png);
  for (const std::string format : {"png", "tiff", "webp"}) {
    const std::string out = folder_ / ("out." + format);
    const auto outcome =
        Watermark({"--image", logo_, "--opacity", "1", "--format", format, "--quality", "100", input, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << format << ": " << outcome.err;
    const Picture result = ReadPicture(out);
    ASSERT_TRUE(result.alpha) << format;
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(result.at(x, y)[3], page.at(x, y)[3]) << format << " alpha at " << x << "," << y;
        const bool covered = x >= 3 && x < 7 && y >= 2 && y < 4;
        if (covered && page.at(x, y)[3] > 0) {
          EXPECT_EQ(result.at(x, y)[1], 200) << format << " green at " << x << "," << y;
        }
      }
  }
  // A format without alpha takes the colour planes.
  const auto jpeg = Watermark({"--image", logo_, input, "-o", folder_ / "out.jpg"});
  EXPECT_EQ(jpeg.exitCode, 0) << jpeg.err;
  EXPECT_FALSE(ReadPicture(folder_ / "out.jpg").alpha);
}

TEST_F(WatermarkCommand, ExifOrientationIsAppliedFirst) {
  // Orientation 6: the stored pixels are to be turned 90 degrees clockwise for display.
  const Picture stored = Pattern(8, 4, false);
  ImageMetadata metadata;
  metadata.exif = enginetest::ExifBlock(6, "turned for display");
  const std::string input = folder_ / "turned.png";
  WritePicture(input, stored, FileFormat::Png, &metadata);
  const auto outcome = Watermark({"--image", logo_, "--opacity", "0", input, "-o", folder_ / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  ImageMetadata written;
  const Picture upright = ReadPicture(folder_ / "out.png", &written);
  ASSERT_EQ(upright.width, 4u);
  ASSERT_EQ(upright.height, 8u);
  // Displayed (x, y) shows stored (y, H - 1 - x).
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      EXPECT_TRUE(std::equal(upright.at(x, y), upright.at(x, y) + 3, stored.at(y, 3 - x))) << x << "," << y;
  EXPECT_EQ(qel::codecs::ReadExifOrientation(written.exif), 1);

  // The watermark stands on the displayed page: a 4 x 2 logo centred on 4 x 8 covers rows 3 and 4.
  const auto drawn = Watermark({"--image", logo_, "--opacity", "1", input, "-o", folder_ / "drawn.png"});
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  const Picture marked = ReadPicture(folder_ / "drawn.png");
  for (std::uint32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(marked.at(x, 3)[1], 200);
    EXPECT_EQ(marked.at(x, 4)[1], 200);
    EXPECT_TRUE(std::equal(marked.at(x, 2), marked.at(x, 2) + 3, upright.at(x, 2)));
  }
}

TEST(WatermarkInputs, GreyAndSixteenBitPagesBecomeEightBitColour) {
  ScratchFolder folder;
  // A 16-bit grey PNG, written by hand: each row a filter byte and big-endian samples.
  const std::string make =
      "python3 -c \"import zlib,struct\n"
      "w,h=6,4\n"
      "raw=b''.join(b'\\\\0'+b''.join(struct.pack('>H',(x*40+y*10)*256+0x7f) for x in range(w)) for y in range(h))\n"
      "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
      "open('" + (folder / "grey16.png") + "','wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,16,0,0,0,0))"
      "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\"";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto outcome = RunQel({"watermark", "--image", folder / "grey16.png", "--opacity", "0", folder / "grey16.png",
                               "-o", folder / "out.png"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const Picture out = ReadPicture(folder / "out.png");
  ASSERT_EQ(out.width, 6u);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, y)[c], x * 40 + y * 10) << x << "," << y;
}

}  // namespace

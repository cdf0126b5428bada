// AVIF, HEIC and JPEG XL through their libraries: pixels and alpha come back (exactly when coded
// lossless), the ICC profile, EXIF and XMP are carried, the orientation is recorded the way each
// container records it, files are told from their bytes, and damaged or animated files are refused.
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/saved_profile.h"
#include "host/codecs/common/image_pages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using qel::codecs::PixelLayout;

// The metadata, orientation and damage tests loop over these three; the round-trip and animation
// tests list their formats case by case, because tolerances and frame support differ.
constexpr FileFormat kFormats[] = {FileFormat::Avif, FileFormat::Heif, FileFormat::Jxl};

// Returning std::string lets callers join it with literals by +. Heif gives "heic", so that is
// what test names and failure messages show.
std::string NameOf(FileFormat format) { return qel::codecs::FormatName(format); }

// One encode and decode to try. The three leading fields together also form the test's name, so no
// two cases may share all three.
struct RoundTripCase {
  FileFormat format;
  PixelLayout layout;
  bool lossless;
  int tolerance;  // the largest channel difference allowed
};

class ModernRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Encodes a gradient, decodes the bytes without telling the decoder the format, and compares the
// pixels. The format check therefore also proves that the file was recognised from its content.
TEST_P(ModernRoundTrip, PixelsAndAlphaComeBack) {
  const RoundTripCase& test = GetParam();
  const auto image = codec_test::MakeGradient(64, 48, test.layout, 5);
  EncodeOptions options;
  options.format = test.format;
  options.quality = 95;
  options.lossless = test.lossless;
  const Bytes bytes = codec_test::Encode(image.View(), options);
  DecodedImage decoded;
  // Fatal, since the comparisons below mean nothing without a decoded picture.
  ASSERT_EQ(codec_test::Decode(bytes, decoded), DecodeStatus::Ok);
  EXPECT_EQ(decoded.format, test.format);
  // A picture without alpha must come back as Bgr24 and not widened to Bgra32, and one with alpha
  // must keep it.
  EXPECT_EQ(decoded.layout, test.layout);
  EXPECT_LE(codec_test::MaxDifference(image, decoded, test.layout == PixelLayout::Bgra32), test.tolerance);
  // The upper bound alone would let a negative result through, so zero is required as the floor.
  // For the lossless cases with tolerance 0 the two checks together mean an exact match.
  EXPECT_GE(codec_test::MaxDifference(image, decoded, test.layout == PixelLayout::Bgra32), 0);
}

// Lossy cases get a margin of 12 or 16 per channel, lossless AVIF and JPEG XL none. Lossless HEIC
// is listed only without alpha.
INSTANTIATE_TEST_SUITE_P(
    Formats, ModernRoundTrip,
    ::testing::Values(RoundTripCase{FileFormat::Avif, PixelLayout::Bgr24, false, 12},
                      RoundTripCase{FileFormat::Avif, PixelLayout::Bgra32, false, 12},
                      RoundTripCase{FileFormat::Avif, PixelLayout::Bgr24, true, 0},
                      RoundTripCase{FileFormat::Avif, PixelLayout::Bgra32, true, 0},
                      RoundTripCase{FileFormat::Heif, PixelLayout::Bgr24, false, 16},
                      RoundTripCase{FileFormat::Heif, PixelLayout::Bgra32, false, 16},
                      // libheif's RGB to GBR step rounds: lossless HEIC is within 1.
                      RoundTripCase{FileFormat::Heif, PixelLayout::Bgr24, true, 1},
                      RoundTripCase{FileFormat::Jxl, PixelLayout::Bgr24, false, 12},
                      RoundTripCase{FileFormat::Jxl, PixelLayout::Bgra32, false, 12},
                      RoundTripCase{FileFormat::Jxl, PixelLayout::Bgr24, true, 0},
                      RoundTripCase{FileFormat::Jxl, PixelLayout::Bgra32, true, 0}),
    [](const auto& info) {
      // Builds names such as "heic_rgb_lossless". GoogleTest accepts only letters, digits and
      // underscores here, and the names must be unique within the suite.
      return NameOf(info.param.format) + (info.param.layout == PixelLayout::Bgra32 ? "_alpha" : "_rgb") +
             (info.param.lossless ? "_lossless" : "_lossy");
    });

// An sRGB profile with an additional 100-byte raw tag. The tag makes it differ from a plain sRGB
// profile, so a codec that dropped the profile and supplied a standard one would fail the byte
// comparison.
Bytes MakeIcc() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  Bytes extra(100);
  // The cast wraps modulo 256: byte 0 is 3, byte 36 is 255, and byte 37 is 262 - 256 = 6.
  for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<std::uint8_t>(i * 7 + 3);
  cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x7A7A7A7A), extra.data(),
                 static_cast<cmsUInt32Number>(extra.size()));
  return codec_test::SaveProfile(profile);
}

// A little-endian EXIF block whose first directory holds Make "Qel" and the orientation.
Bytes MakeExif(int orientation) {
  // Each directory entry is 12 bytes: tag, type, count, value. "Qel" with its ending zero is
  // exactly four bytes, so it fits in the value field itself; a longer text would need an offset
  // to data elsewhere. The entries stand in ascending tag order, as TIFF asks, and the last four
  // zero bytes say that no further directory follows.
  return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0,  // header, first directory at 8
               2, 0,                         // two entries
               0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'Q', 'e', 'l', 0,
               0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0,
               0, 0, 0, 0};
}

const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";

TEST(ModernMetadata, ProfileExifXmpAndResolutionAreCarried) {
  ImageMetadata written;
  // The two resolutions differ so that swapped axes would show.
  written.dpiX = 300;
  written.dpiY = 150;
  // Orientation 1 is upright, so no turn interferes here. The block has no resolution entries of
  // its own, so the values read back below must have been added from dpiX and dpiY.
  written.exif = MakeExif(1);
  written.icc = MakeIcc();
  written.xmp.assign(kXmp.begin(), kXmp.end());
  const auto image = codec_test::MakeGradient(16, 8, PixelLayout::Bgra32);
  for (const FileFormat format : kFormats) {
    EncodeOptions options;
    options.format = format;
    const Bytes bytes = codec_test::Encode(image.View(), options, &written);
    DecodedImage decoded;
    ASSERT_EQ(codec_test::Decode(bytes, decoded, true), DecodeStatus::Ok) << NameOf(format);
    const ImageMetadata& read = decoded.metadata;
    // The profile and the XMP must return byte for byte. The EXIF block is not compared whole, as
    // the resolution is added to it; its Make entry is looked up instead.
    EXPECT_EQ(read.icc, written.icc) << NameOf(format);
    EXPECT_EQ(read.xmp, written.xmp) << NameOf(format);
    std::string make;
    EXPECT_TRUE(qel::codecs::ReadExifText(read.exif, "Make", make) && make == "Qel") << NameOf(format);
    // None of them has a resolution field: it travels in the EXIF block.
    EXPECT_NEAR(read.dpiX, 300.0, 0.01) << NameOf(format);
    EXPECT_NEAR(read.dpiY, 150.0, 0.01) << NameOf(format);

    // The same metadata is passed again, so only these switches can account for its absence.
    // Resolution has to be off too: it travels in EXIF, and writing it would call for an EXIF
    // block.
    options.writeMetadata = false;
    options.writeResolution = false;
    DecodedImage bare;
    ASSERT_EQ(codec_test::Decode(codec_test::Encode(image.View(), options, &written), bare, true), DecodeStatus::Ok);
    EXPECT_TRUE(bare.metadata.exif.empty() && bare.metadata.icc.empty() && bare.metadata.xmp.empty()) << NameOf(format);
  }
}

TEST(ModernMetadata, AnOrientationIsRecordedAsTheContainerRecordsItAndReadUpright) {
  // Pixels stored turned (EXIF orientation 6: the stored top row is the displayed right column).
  ImageMetadata written;
  // The orientation is given both as a field and inside the EXIF block, and the two agree.
  written.orientation = 6;
  written.exif = MakeExif(6);
  const auto image = codec_test::MakeGradient(40, 16, PixelLayout::Bgr24);
  for (const FileFormat format : kFormats) {
    EncodeOptions options;
    options.format = format;
    // Lossless, so that the single pixel compared below may be held to a difference of 1, which
    // the HEIC rounding needs.
    options.lossless = true;
    DecodedImage decoded;
    ASSERT_EQ(codec_test::Decode(codec_test::Encode(image.View(), options, &written), decoded, true), DecodeStatus::Ok);
    // AVIF says the turn (irot); libheif and libjxl turn the pixels themselves. Either way the
    // page stands the same once turned upright, and the turn is not applied twice.
    ASSERT_EQ(qel::codecs::ApplyOrientation(decoded), DecodeStatus::Ok) << NameOf(format);
    // The stored 40 by 16 picture is 16 by 40 once upright. No turn at all, or the quarter turn
    // applied twice, would leave 40 by 16.
    EXPECT_EQ(decoded.width, 16u) << NameOf(format);
    EXPECT_EQ(decoded.height, 40u) << NameOf(format);
    // Displayed top-left is the stored bottom-left.
    const std::uint8_t* stored = image.Pixel(0, 15);
    // The size alone can't tell a clockwise turn from a counter-clockwise one, as both give 16 by
    // 40. The corner can: a turn the wrong way would bring the stored top-right pixel here.
    const std::uint8_t* shown = decoded.pixels.data();
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_NEAR(shown[channel], stored[channel], 1) << NameOf(format) << " channel " << channel;
  }
}

TEST(ModernFormats, ToldFromTheirBytesAndNamedByExtension) {
  // Builds an ftyp box: four bytes of big-endian size, "ftyp", the major brand, four bytes of
  // minor version, then the compatible brands. The fixed part is 16 bytes, so "mif1miaf" gives a
  // size of 24. The zero bytes need an explicit length, because a string built from a plain
  // literal would end at the first one.
  auto box = [](const std::string& major, const std::string& compatible) {
    std::string head = std::string("\0\0\0", 3) + static_cast<char>(16 + compatible.size()) + "ftyp" + major +
                       std::string("\0\0\0\0", 4) + compatible;
    return Bytes(head.begin(), head.end());
  };
  // The major brand "mif1" is shared by AVIF and HEIC, so there the compatible brands decide. The
  // last entry holds just 8 of the 12 signature bytes of a JPEG XL container and must stay
  // Unknown.
  struct Case {
    Bytes head;
    FileFormat format;
  } cases[] = {
      {box("avif", "mif1miaf"), FileFormat::Avif},
      {box("mif1", "mif1avif"), FileFormat::Avif},
      {box("avis", "msf1"), FileFormat::Avif},
      {box("heic", "mif1heic"), FileFormat::Heif},
      {box("mif1", "mif1heic"), FileFormat::Heif},
      {box("heix", ""), FileFormat::Heif},
      {box("isom", "mp41"), FileFormat::Unknown},  // an MP4 video
      {Bytes{0xFF, 0x0A, 0xFA, 0x7F}, FileFormat::Jxl},
      {Bytes{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, FileFormat::Jxl},
      {Bytes{0, 0, 0, 0x0C, 'J', 'X', 'L', ' '}, FileFormat::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel::codecs::SniffFormat(c.head.data(), c.head.size()), c.format)
        << std::string(c.head.begin(), c.head.end());
  // The upper-case extension checks that case is ignored.
  EXPECT_EQ(qel::codecs::FormatFromExtension("a.AVIF"), FileFormat::Avif);
  EXPECT_EQ(qel::codecs::FormatFromExtension("a.heic"), FileFormat::Heif);
  EXPECT_EQ(qel::codecs::FormatFromExtension("a.heif"), FileFormat::Heif);
  EXPECT_EQ(qel::codecs::FormatFromExtension("a.jxl"), FileFormat::Jxl);
  EXPECT_STREQ(qel::codecs::FormatName(FileFormat::Heif), "heic");
  // This depends on the installed libheif, so it fails on a system whose libheif has no HEIC
  // encoder.
  EXPECT_TRUE(qel::codecs::CanEncodeHeic()) << "Debian's libheif writes HEIC through x265";
}

TEST(ModernFormats, DamagedFilesAreRefused) {
  const auto image = codec_test::MakeGradient(32, 32, PixelLayout::Bgr24);
  for (const FileFormat format : kFormats) {
    EncodeOptions options;
    options.format = format;
    const Bytes whole = codec_test::Encode(image.View(), options);
    // Cut in half, and with the coded picture overwritten.
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    // Unlike the cut file, this one keeps its full length and its first half, so the damage can't
    // be noticed from the size.
    Bytes scrambled = whole;
    for (std::size_t i = scrambled.size() / 2; i < scrambled.size(); ++i) scrambled[i] = static_cast<std::uint8_t>(i * 37);
    for (const Bytes* bad : {&cut, &scrambled}) {
      // A new image for each attempt, so the emptiness check below speaks of this decode alone.
      DecodedImage decoded;
      const DecodeStatus status = codec_test::Decode(*bad, decoded, true);
      // Either status counts as a refusal; which one a damaged file gets is left open.
      EXPECT_TRUE(status == DecodeStatus::Corrupt || status == DecodeStatus::Unsupported)
          << NameOf(format) << ": " << qel::codecs::DescribeStatus(status);
      // A refused file must not leave a partly decoded picture behind.
      EXPECT_TRUE(decoded.pixels.empty());
    }
  }
}

// Runs a reference tool; true when it succeeded.
bool RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Three frames of one size, each a different colour.
std::vector<codec_test::TestImage> Frames() {
  std::vector<codec_test::TestImage> frames;
  for (int i = 0; i < 3; ++i) {
    auto frame = codec_test::MakeGradient(24, 16, PixelLayout::Bgr24);
    // Sets one channel of each pixel to 255: blue in frame 0, green in frame 1, red in frame 2,
    // following the B, G, R byte order. Stepping by 3 through the whole buffer relies on rows
    // without padding; 24 pixels make 72 bytes, which is already a multiple of four.
    for (std::size_t at = 0; at < frame.pixels.size(); at += 3) frame.pixels[at + i] = 255;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The tool named here only prints information. The test appends the quoted path and a grep, and
// the pipeline's result is that of its last grep: for AVIF a line containing "3 frames", for JPEG
// XL exactly three lines starting with "frame:".
struct AnimationCase {
  FileFormat format;
  const char* extension;
  std::string referenceCheck;  // a command over the file (appended) that succeeds when it has 3 frames
};

class ModernAnimation : public ::testing::TestWithParam<AnimationCase> {};

TEST_P(ModernAnimation, IsReadAndWrittenFrameByFrame) {
  const AnimationCase& test = GetParam();
  const auto frames = Frames();
  const std::string path = codec_test::TempPath(std::string("frames.") + test.extension);
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    qel::codecs::PageWriter writer;
    EncodeOptions options;
    options.format = test.format;
    options.lossless = true;  // so that a frame mixed with another shows
    ASSERT_EQ(writer.Open(file, options, 3, 0), qel::codecs::EncodeStatus::Ok);
    // The delays are 100, 200 and 300, so a delay attached to the wrong frame would be noticed.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(writer.Add(frames[i].View(), nullptr, 100 * (i + 1)), qel::codecs::EncodeStatus::Ok);
    ASSERT_EQ(writer.Finish(), qel::codecs::EncodeStatus::Ok);
    // Closing flushes what stdio still buffers. The tool and the reader open the file by its path,
    // so it has to be complete on disk before either runs.
    std::fclose(file);
  }
  // The format's own tool sees an animation of three frames.
  ASSERT_TRUE(RunTool(test.referenceCheck + " '" + path + "' | grep -c " +
                      (test.format == FileFormat::Avif ? "'3 frames'" : "'^frame:' | grep -qx 3")))
      << test.referenceCheck << " (libavif-bin, libjxl-tools) does not see 3 frames in " << path;
  qel::codecs::PageReader reader;
  ASSERT_EQ(reader.Open(path, qel::codecs::DecodeOptions{}), DecodeStatus::Ok);
  EXPECT_TRUE(qel::codecs::HoldsPages(test.format));
  ASSERT_EQ(reader.PageCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    DecodedImage frame;
    int delay = 0;
    ASSERT_EQ(reader.Read(i, frame, delay), DecodeStatus::Ok) << i;
    EXPECT_EQ(delay, 100 * static_cast<int>(i + 1)) << i;
    // Exact equality is possible because the frames were written lossless; a trace of a
    // neighbouring frame would give a difference above 0.
    EXPECT_EQ(codec_test::MaxDifference(frames[i], frame, false), 0) << "frame " << i;
  }
  // A still decode takes the first frame, as for GIF and WebP.
  DecodedImage first;
  ASSERT_EQ(qel::codecs::DecodeFile(path, qel::codecs::DecodeOptions{}, first), DecodeStatus::Ok);
  EXPECT_EQ(codec_test::MaxDifference(frames[0], first, false), 0);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, ModernAnimation,
                         ::testing::Values(AnimationCase{FileFormat::Avif, "avif", "avifdec --info"},
                                           AnimationCase{FileFormat::Jxl, "jxl", "jxlinfo"}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(ModernFormats, AnAnimatedJpegXlMadeByCjxlIsReadFrameByFrame) {
  // An animated GIF of three frames, made into JPEG XL by libjxl's own tool.
  const auto frames = Frames();
  // The JPEG XL name differs from the "frames.jxl" of the animation test, so the two tests don't
  // write to the same file name.
  const std::string gif = codec_test::TempPath("frames.gif"), jxl = codec_test::TempPath("cjxl-frames.jxl");
  {
    std::FILE* file = std::fopen(gif.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    qel::codecs::PageWriter writer;
    EncodeOptions options;
    options.format = FileFormat::Gif;
    ASSERT_EQ(writer.Open(file, options, 3, 2), qel::codecs::EncodeStatus::Ok);
    for (const auto& frame : frames) ASSERT_EQ(writer.Add(frame.View(), nullptr, 200), qel::codecs::EncodeStatus::Ok);
    ASSERT_EQ(writer.Finish(), qel::codecs::EncodeStatus::Ok);
    std::fclose(file);
  }
  // Distance 0 makes cjxl lossless, so any colour change found below comes from the GIF step.
  ASSERT_TRUE(RunTool("cjxl -d 0 '" + gif + "' '" + jxl + "'")) << "cjxl (libjxl-tools) is needed";
  qel::codecs::PageReader reader;
  ASSERT_EQ(reader.Open(jxl, qel::codecs::DecodeOptions{}), DecodeStatus::Ok);
  ASSERT_EQ(reader.PageCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    DecodedImage frame;
    int delay = 0;
    ASSERT_EQ(reader.Read(i, frame, delay), DecodeStatus::Ok) << i;
    EXPECT_EQ(delay, 200) << i;
    // The GIF's palette already changed the colours a little.
    EXPECT_LE(codec_test::MaxDifference(frames[i], frame, false), 24) << "frame " << i;
  }
  for (const std::string& path : {gif, jxl}) std::remove(path.c_str());
}

}  // namespace

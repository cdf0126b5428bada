// Valid files in variants the decoders do not read are refused as unsupported, naming the variant,
// never as damaged; what libtiff can turn into RGBA (old-style JPEG without RowsPerStrip, LogLuv,
// subsampled YCbCr, JPEG-compressed YCbCr) is decoded; damage is still called damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "tests/host/codecs/codec_test_support.h"
#include "host/codecs/common/image_pages.h"
#include "tests/support/variant_files.h"

using namespace qel::codecs;
using variant_files::TiffLayout;

namespace {

// Writes small TIFF and JPEG files in unusual variants and checks how the decoder answers:
// decoded, refused with the variant's name, or called corrupt. Most TIFF cases are rows of a table
// built with Layout and With, and run through one parameterised test. The others build or alter a
// file by hand, or read several pages through PageReader. Each test writes to a ScratchFile, then
// decodes it by path, with a string that receives the variant's name.
class ScratchFile {
 public:
  explicit ScratchFile(const char* extension) {
    char pattern[] = "/tmp/qel-variant-XXXXXX";
    const int descriptor = mkstemp(pattern);
    if (descriptor >= 0) close(descriptor);
    // mkstemp is used only to find an unused name. Its file has no extension, so it is removed,
    // and the file under the final name appears when a test writes it.
    std::remove(pattern);
    path_ = std::string(pattern) + extension;
  }
  // The result is ignored, so it does not matter if no file was ever written.
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Replaces whatever the file held, so one ScratchFile can serve several cases in turn.
  void Write(const variant_files::Bytes& bytes) const {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// The options carry a pointer to the caller's string, and the decoder reports the variant through
// it. The string is not cleared here, so a caller that reuses it must do that itself.
DecodeStatus Decode(const std::string& path, std::string& variant, DecodedImage& image) {
  DecodeOptions options;
  options.variant = &variant;
  return DecodeFile(path, options, image);
}

struct VariantCase {
  const char* name;
  TiffLayout layout;
  const char* variant;  // empty: decoded
};

class TiffVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(TiffVariant, IsDecodedOrRefusedByName) {
  const VariantCase& test = GetParam();
  ScratchFile file(".tif");
  ASSERT_TRUE(variant_files::WriteTiff(file.path(), {test.layout}));
  std::string variant;
  DecodedImage image;
  const DecodeStatus status = Decode(file.path(), variant, image);
  // An empty name marks a variant that must decode. Only the status and the width are checked
  // then, not the colours.
  if (*test.variant == '\0') {
    // Prints the reported variant on failure, which tells why the file was refused.
    EXPECT_EQ(status, DecodeStatus::Ok) << variant;
    EXPECT_EQ(image.width, 8u);
    return;
  }
  EXPECT_EQ(status, DecodeStatus::Unsupported);
  EXPECT_EQ(variant, test.variant);
  EXPECT_EQ(image.pixels.data(), nullptr) << "no pixels come with a refusal";
}

// Sets the four fields that most cases vary and leaves the rest of TiffLayout at its defaults.
TiffLayout Layout(std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric,
                  std::uint16_t format = SAMPLEFORMAT_UINT) {
  TiffLayout layout;
  layout.bits = bits;
  layout.samples = samples;
  layout.photometric = photometric;
  layout.sampleFormat = format;
  return layout;
}

// Takes the layout by value and returns the changed copy, so it can wrap a Layout call. All four
// fields are overwritten, also by the default arguments: a call that gives only a compression sets
// subsampling and ink set to 0 and planar to contiguous.
TiffLayout With(TiffLayout layout, std::uint16_t compression, std::uint16_t subsampling = 0,
                std::uint16_t planar = PLANARCONFIG_CONTIG, std::uint16_t inkSet = 0) {
  layout.compression = compression;
  layout.subsampling = subsampling;
  layout.planar = planar;
  layout.inkSet = inkSet;
  return layout;
}

// The last string is compared word for word with what the decoder reports, so a change of wording
// there has to be made here too. The first is the gtest case name and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refused, TiffVariant,
    ::testing::Values(
        VariantCase{"float32", Layout(32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP), "32-bit floating-point samples"},
        VariantCase{"float16_grey", Layout(16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP),
                    "16-bit floating-point samples"},
        // Read as unsigned they would come out as wrong colours without a word.
        VariantCase{"signed8", Layout(8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT), "signed 8-bit integer samples"},
        VariantCase{"signed16_grey", Layout(16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT),
                    "signed 16-bit integer samples"},
        VariantCase{"uint32", Layout(32, 3, PHOTOMETRIC_RGB), "32-bit RGB samples"},
        VariantCase{"uint32_grey", Layout(32, 1, PHOTOMETRIC_MINISBLACK), "32-bit grey samples"},
        VariantCase{"rgb12", Layout(12, 3, PHOTOMETRIC_RGB), "12-bit RGB samples"},
        VariantCase{"rgb4", Layout(4, 3, PHOTOMETRIC_RGB), "4-bit RGB samples"},
        VariantCase{"cmyk16", With(Layout(16, 4, PHOTOMETRIC_SEPARATED), COMPRESSION_NONE, 0, PLANARCONFIG_CONTIG,
                                   INKSET_CMYK),
                    "16-bit CMYK samples"},
        VariantCase{"three_inks", With(Layout(8, 3, PHOTOMETRIC_SEPARATED), COMPRESSION_NONE, 0,
                                       PLANARCONFIG_CONTIG, INKSET_MULTIINK),
                    "separated inks other than CMYK, in 3 channels"},
        VariantCase{"icc_lab", Layout(8, 3, PHOTOMETRIC_ICCLAB), "ICC L*a*b* colours"},
        VariantCase{"itu_lab", Layout(8, 3, PHOTOMETRIC_ITULAB), "ITU L*a*b* colours"}),
    [](const auto& info) { return std::string(info.param.name); });

// These share the test above; the empty last string is what makes it expect a decoded image.
INSTANTIATE_TEST_SUITE_P(
    ThroughRgba, TiffVariant,
    ::testing::Values(
        VariantCase{"cie_lab", Layout(8, 3, PHOTOMETRIC_CIELAB), ""},
        VariantCase{"ycbcr_2x2", With(Layout(8, 3, PHOTOMETRIC_YCBCR), COMPRESSION_NONE, 2), ""},
        VariantCase{"jpeg_ycbcr", With(Layout(8, 3, PHOTOMETRIC_YCBCR), COMPRESSION_JPEG, 2), ""},
        VariantCase{"logluv", With(Layout(16, 3, PHOTOMETRIC_LOGLUV), COMPRESSION_SGILOG), ""},
        VariantCase{"planar_rgb", With(Layout(8, 3, PHOTOMETRIC_RGB), COMPRESSION_NONE, 0, PLANARCONFIG_SEPARATE), ""},
        VariantCase{"grey4", Layout(4, 1, PHOTOMETRIC_MINISBLACK), ""},
        VariantCase{"grey16", Layout(16, 1, PHOTOMETRIC_MINISBLACK), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// YCbCr subsampled in a way libtiff's RGBA reader has no routine for.
TEST(TiffVariantTags, OddYcbcrSubsamplingIsNamed) {
  ScratchFile file(".tif");
  TIFF* tiff = TIFFOpen(file.path().c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TiffLayout layout = Layout(8, 3, PHOTOMETRIC_YCBCR);
  ASSERT_TRUE(variant_files::WriteTiffPage(tiff, layout, 8, 8));
  // The file is closed first so that its directory is on disk before it is opened again for
  // update.
  TIFFClose(tiff);
  // Rewrite the subsampling tag in place: libtiff writes only the values it reads itself.
  tiff = TIFFOpen(file.path().c_str(), "r+");
  ASSERT_NE(tiff, nullptr);
  // 1 across and 4 down, the order in which the reported name gives them.
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 4);
  // Writes the directory again with the changed tag; the pixel data is left as it was written.
  TIFFRewriteDirectory(tiff);
  TIFFClose(tiff);
  std::string variant;
  DecodedImage image;
  EXPECT_EQ(Decode(file.path(), variant, image), DecodeStatus::Unsupported);
  EXPECT_EQ(variant, "YCbCr subsampled 1 by 4");
}

TEST(JpegVariant, TwelveBitAndLosslessFilesAreNamedAndTheirEightBitTwinDecodes) {
  struct Case {
    std::uint8_t startOfFrame, precision;
    const char* variant;
  };
  // The frame marker decides before the precision does: 0xC3 is named as lossless at both 8 and 16
  // bits, while 12 bits is named for 0xC1 and 0xC2.
  const Case cases[] = {{0xC1, 12, "12-bit JPEG samples"},
                        {0xC2, 12, "12-bit JPEG samples"},
                        {0xC3, 8, "lossless JPEG coding"},
                        {0xC3, 16, "lossless JPEG coding"}};
  ScratchFile file(".jpg");
  // The same hand-made stream at 8 bits is an ordinary mid-grey file: the fixture is sound.
  file.Write(variant_files::HandMadeJpeg(0xC0, 8));
  std::string variant;
  DecodedImage image;
  ASSERT_EQ(Decode(file.path(), variant, image), DecodeStatus::Ok);
  // Mid-grey is 128, and the margin of 1 allows for rounding in the decoder.
  EXPECT_NEAR(image.pixels.data()[0], 128, 1);
  for (const Case& test : cases) {
    file.Write(variant_files::HandMadeJpeg(test.startOfFrame, test.precision));
    // Without this the name left by the case before could satisfy the check, as neighbouring cases
    // share a name.
    variant.clear();
    EXPECT_EQ(Decode(file.path(), variant, image), DecodeStatus::Unsupported) << test.variant;
    EXPECT_EQ(variant, test.variant);
    // The sentence must agree with the name's number: "12-bit JPEG samples, which are" but
    // "lossless JPEG coding, which is". In this table the plural names are just those with
    // precision 12.
    EXPECT_EQ(DescribeFailure(DecodeStatus::Unsupported, variant),
              std::string("it uses ") + test.variant + (test.precision == 12 ? ", which are" : ", which is") +
                  " not supported");
  }
}

TEST(JpegVariant, DamageIsStillCalledDamage) {
  variant_files::Bytes bytes = variant_files::HandMadeJpeg(0xC0, 8);
  bytes[bytes.size() - 10] = 0xFF;  // the scan header says it runs past the file
  for (int i = 0; i < 4; ++i) bytes.pop_back();  // and the file cut short
  ScratchFile file(".jpg");
  file.Write(bytes);
  std::string variant;
  DecodedImage image;
  EXPECT_EQ(Decode(file.path(), variant, image), DecodeStatus::Corrupt);
  // A name here would make a damaged file look like a sound one of an unsupported kind.
  EXPECT_TRUE(variant.empty());
}

// The page reader says which variant a page uses; the pages around it read as usual.
TEST(TiffVariantPages, APageInAVariantIsNamedAndTheOthersRead) {
  ScratchFile file(".tif");
  ASSERT_TRUE(variant_files::WriteTiff(
      file.path(), {Layout(8, 3, PHOTOMETRIC_RGB), Layout(32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP),
                    Layout(8, 1, PHOTOMETRIC_MINISBLACK)}));
  PageReader reader;
  // Opening succeeds although page 1 cannot be decoded; the refusal comes only when that page is
  // read.
  ASSERT_EQ(reader.Open(file.path(), {}), DecodeStatus::Ok);
  ASSERT_EQ(reader.PageCount(), 3u);
  DecodedImage image;
  int delay = 0;
  EXPECT_EQ(reader.Read(0, image, delay), DecodeStatus::Ok);
  EXPECT_EQ(reader.Read(1, image, delay), DecodeStatus::Unsupported);
  // problem() gives the whole sentence, not just the variant's name.
  EXPECT_EQ(reader.problem(), "it uses 32-bit floating-point samples, which are not supported");
  EXPECT_EQ(reader.Read(2, image, delay), DecodeStatus::Ok);
  // The text belongs to the latest Read, so a page that reads well must clear what page 1 left.
  EXPECT_TRUE(reader.problem().empty());
}

// Old-style JPEG inside TIFF, as early scanners wrote it: no RowsPerStrip, the JPEG stream pointed
// at as a whole; with and without strip tags. libtiff's RGBA reader turns it into RGB.
TEST(OldStyleJpegTiff, IsDecodedToItsColours) {
  // In red, green, blue order, while decoded pixels are blue first; hence the reversed indices in
  // the checks below.
  const std::uint8_t rgb[3] = {200, 40, 60};
  const variant_files::Bytes jpeg = variant_files::LibjpegFile(32, 24, rgb);
  // Both forms hold the same JPEG stream, so the same size and colours are expected of each.
  for (const bool strips : {false, true}) {
    ScratchFile file(".tif");
    file.Write(variant_files::OldStyleJpegTiff(jpeg, 32, 24, strips));
    std::string variant;
    DecodedImage image;
    ASSERT_EQ(Decode(file.path(), variant, image), DecodeStatus::Ok) << "strips " << strips << ": " << variant;
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 24u);
    // The first pixel, the last pixel and the middle of the 32 x 24 image. The picture is one flat
    // colour, so all three must match it.
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{31u, 23u}, std::pair{16u, 12u}}) {
      const std::uint8_t* pixel = image.pixels.data() + y * image.stride + x * 3;
      // The margin of 4 allows for JPEG's loss and for the conversion from YCbCr to RGB.
      EXPECT_NEAR(pixel[2], 200, 4) << x << "," << y;
      EXPECT_NEAR(pixel[1], 40, 4) << x << "," << y;
      EXPECT_NEAR(pixel[0], 60, 4) << x << "," << y;
    }
  }
}

}  // namespace

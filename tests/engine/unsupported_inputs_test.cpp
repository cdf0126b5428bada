// qel watermark over files in variants the decoders do not read: each is named with the variant
// (and the page), leaves no output, and the rest of the batch is still written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/variant_files.h"
#include "engine_test_support.h"

using namespace enginetest;
using ::testing::HasSubstr;
using variant_files::TiffLayout;

namespace {

// Builds images in variants the command refuses, then checks the exit code, the error text and
// what is left on disk. This helper describes a grey page of 32-bit floating-point samples, which
// the first test uses both as a whole TIFF and as one page among readable ones. The second test
// gives an unsupported variant as the watermark instead of as an input.
TiffLayout Floats() {
  TiffLayout layout;
  layout.bits = 32;
  layout.samples = 1;
  layout.photometric = PHOTOMETRIC_MINISBLACK;
  layout.sampleFormat = SAMPLEFORMAT_IEEEFP;
  return layout;
}

TEST(UnsupportedInputs, AreNamedWithTheirVariantAndPageAndTheBatchGoesOn) {
  ScratchFolder folder;
  WritePicture(folder / "good.png", Solid(40, 30, 10, 20, 30), qel::codecs::FileFormat::Png);
  ASSERT_TRUE(variant_files::WriteTiff(folder / "floats.tif", {Floats()}));
  // Only the middle page is unsupported, so the message must say page 2 of 3; the single-page file
  // above is named without a page.
  ASSERT_TRUE(variant_files::WriteTiff(folder / "scan.tif", {TiffLayout{}, Floats(), TiffLayout{}}));
  WriteBytes(folder / "twelve.jpg", variant_files::HandMadeJpeg(0xC1, 12));
  const Outcome outcome =
      RunQel({"watermark", "--text", "mark", folder / "good.png", folder / "floats.tif", folder / "scan.tif",
              folder / "twelve.jpg", "--out-dir", folder / "out"});
  // One failed input is enough for exit code 1, even though good.png is written.
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("floats.tif: it uses 32-bit floating-point samples, which are not supported"));
  EXPECT_THAT(outcome.err,
              HasSubstr("scan.tif: page 2 of 3: it uses 32-bit floating-point samples, which are not supported"));
  EXPECT_THAT(outcome.err, HasSubstr("twelve.jpg: it uses 12-bit JPEG samples, which are not supported"));
  // These files are valid but unsupported, so they must not be reported as damaged.
  EXPECT_THAT(outcome.err, ::testing::Not(HasSubstr("malformed")));
  std::vector<std::string> written;
  // Listing the whole folder also catches stray names that a check for each expected output would
  // miss.
  for (const auto& entry : std::filesystem::directory_iterator(folder / "out"))
    written.push_back(entry.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"good.png"}) << "no partial or temporary file is left";
}

TEST(UnsupportedInputs, AWatermarkImageInAVariantIsNamedBeforeAnyPageIsRead) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Solid(40, 30, 10, 20, 30), qel::codecs::FileFormat::Png);
  WriteBytes(folder / "logo.jpg", variant_files::HandMadeJpeg(0xC3, 8));
  const Outcome outcome =
      RunQel({"watermark", "--image", folder / "logo.jpg", folder / "page.png", "-o", folder / "out.png"});
  EXPECT_NE(outcome.exitCode, 0);
  // The message starts with the option, so the logo is blamed and not page.png, which is readable.
  EXPECT_THAT(outcome.err, HasSubstr("--image: " + folder / "logo.jpg" + ": it uses lossless JPEG coding, which is not supported"));
  EXPECT_FALSE(Exists(folder / "out.png"));
}

}  // namespace

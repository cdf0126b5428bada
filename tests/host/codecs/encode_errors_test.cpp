// Encoding failures are reported, never passed off as success: a full disk, arguments that make
// no image, sizes a format cannot hold; EncodeToPath leaves no partial file behind.
#include <sys/stat.h>

#include "tests/host/codecs/codec_test_support.h"

namespace {

using qel::codecs::EncodeOptions;
using qel::codecs::EncodeStatus;
using qel::codecs::FileFormat;
using qel::codecs::ImageView;
using qel::codecs::PixelLayout;

// Runs once per output format, because each encoder has its own way of writing and so its own path
// for passing on a failed write.
class FullDisk : public ::testing::TestWithParam<FileFormat> {};

TEST_P(FullDisk, WriteFailedIsReported) {
  // Big enough that every encoder has to write before it flushes.
  const auto image = codec_test::MakeNoise(300, 200, PixelLayout::Bgra32, 2);
  // Linux's /dev/full opens normally but fails writes with "no space left". As stdio buffers
  // output, the error may surface only when the buffer is flushed, not at the first write call.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EncodeOptions options;
  options.format = GetParam();
  EXPECT_EQ(qel::codecs::EncodeToFile(image.View(), nullptr, options, full), EncodeStatus::WriteFailed);
  std::fclose(full);
}

// The format names become test name suffixes, so FormatName must return distinct names made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         ::testing::Values(FileFormat::Png, FileFormat::Jpeg, FileFormat::Gif, FileFormat::Bmp,
                                           FileFormat::Tiff, FileFormat::Webp, FileFormat::Avif,
                                           FileFormat::Heif, FileFormat::Jxl),
                         [](const auto& info) { return std::string(qel::codecs::FormatName(info.param)); });

TEST(EncodeArguments, NothingToWriteIsInvalid) {
  const auto image = codec_test::MakeGradient(4, 4, PixelLayout::Bgr24);
  std::FILE* file = std::tmpfile();
  const ImageView good = image.View();
  // Each copy breaks one field of a view that is otherwise valid, so a rejection can only come
  // from that field.
  ImageView noPixels = good, zeroWidth = good, zeroHeight = good, shortStride = good;
  noPixels.pixels = nullptr;
  zeroWidth.width = 0;
  zeroHeight.height = 0;
  // Four BGR pixels need 4 * 3 = 12 bytes, so 11 is the largest stride that is still too short.
  shortStride.stride = 11;  // a row is 12 bytes
  for (const ImageView& view : {noPixels, zeroWidth, zeroHeight, shortStride})
    EXPECT_EQ(qel::codecs::EncodeToFile(view, nullptr, {}, file), EncodeStatus::InvalidArgument);
  // From here the view is good again, leaving the unknown format, and then the null file, as the
  // only thing wrong.
  EncodeOptions unknown;
  unknown.format = FileFormat::Unknown;
  EXPECT_EQ(qel::codecs::EncodeToFile(good, nullptr, unknown, file), EncodeStatus::InvalidArgument);
  EXPECT_EQ(qel::codecs::EncodeToFile(good, nullptr, {}, nullptr), EncodeStatus::InvalidArgument);
  std::fclose(file);
}

TEST(EncodeArguments, SizesTheFormatCannotHold) {
  // One row wider than the format allows (JPEG 65500, WebP 16383, GIF 65535).
  const std::vector<std::uint8_t> row(70000 * 3, 128);
  // 70000 exceeds all three limits, so one buffer serves each format. The view is otherwise valid,
  // with a stride of 210000 bytes, so the result must be TooLarge rather than InvalidArgument.
  const ImageView wide{row.data(), 70000, 1, row.size(), PixelLayout::Bgr24};
  for (FileFormat format : {FileFormat::Jpeg, FileFormat::Webp, FileFormat::Gif}) {
    std::FILE* file = std::tmpfile();
    EncodeOptions options;
    options.format = format;
    EXPECT_EQ(qel::codecs::EncodeToFile(wide, nullptr, options, file), EncodeStatus::TooLarge)
        << qel::codecs::FormatName(format);
    std::fclose(file);
  }
}

TEST(EncodeToPath, FailureLeavesNoFile) {
  const auto image = codec_test::MakeGradient(4, 4, PixelLayout::Bgr24);
  // The folder does not exist, so the output cannot even be opened; that counts as a failed write.
  EXPECT_EQ(qel::codecs::EncodeToPath(image.View(), nullptr, {}, "/nonexistent-folder/out.png"),
            EncodeStatus::WriteFailed);
  const std::string path = codec_test::TempPath("too-wide.webp");
  const std::vector<std::uint8_t> row(20000 * 3, 1);
  EncodeOptions options;
  options.format = FileFormat::Webp;
  // Here the path is writable and the failure comes from the encoder instead: 20000 pixels is over
  // WebP's 16383.
  EXPECT_EQ(qel::codecs::EncodeToPath({row.data(), 20000, 1, row.size(), PixelLayout::Bgr24}, nullptr, options, path),
            EncodeStatus::TooLarge);
  struct stat info {};
  EXPECT_NE(stat(path.c_str(), &info), 0) << "the failed output was removed";
}

TEST(EncodeToFile, WritesFromTheCurrentPosition) {
  // The engine may hand over a file that already holds something; TIFF's offsets must still hold.
  const auto image = codec_test::MakeNoise(20, 10, PixelLayout::Bgr24, 4);
  for (FileFormat format : {FileFormat::Tiff, FileFormat::Png}) {
    std::FILE* file = std::tmpfile();
    // Moves the write position to 6, so the encoded image does not begin at the start of the file.
    std::fputs("prefix", file);
    EncodeOptions options;
    options.format = format;
    ASSERT_EQ(qel::codecs::EncodeToFile(image.View(), nullptr, options, file), EncodeStatus::Ok);
    // The position after encoding serves as the total length, prefix included, which relies on the
    // encoder leaving the file at the end of its output.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
    // C streams need a repositioning call between writing and reading; this one also flushes what
    // is still buffered.
    std::rewind(file);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    // Drops the 6 prefix bytes so that the image stands alone. TIFF offsets counted from the start
    // of the file would now be 6 too large, and decoding would fail or give wrong pixels.
    const std::vector<std::uint8_t> encoded(bytes.begin() + 6, bytes.end());
    qel::codecs::DecodedImage decoded;
    ASSERT_EQ(codec_test::Decode(encoded, decoded), qel::codecs::DecodeStatus::Ok) << qel::codecs::FormatName(format);
    EXPECT_EQ(codec_test::MaxDifference(image, decoded, false), 0);
  }
}

}  // namespace

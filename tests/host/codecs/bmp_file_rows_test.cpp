// A large uncompressed BMP on disk is read a row at a time rather than whole: the pixels equal
// those decoded from the same bytes in memory, for 8, 24 and 32-bit rows bottom-up and top-down,
// and a file cut short fails as the whole-file reader fails it.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/file_builders.h"

namespace {

using codec_test::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;

// A BMP of more than a megabyte: 800 x rows of noise at bits per pixel.
Bytes LargeBmp(std::uint16_t bits, std::int32_t height) {
  codec_test::BmpContent content;
  content.width = 800;
  content.height = height;
  content.bitCount = bits;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) content.palette.insert(content.palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), 7, 0});
    content.coloursUsed = 256;
  }
  const std::size_t rowBytes = (std::size_t{800} * bits + 31) / 32 * 4;
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  content.pixels.resize(rowBytes * rows);
  std::uint32_t state = 17;
  for (std::uint8_t& byte : content.pixels) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
  return codec_test::MakeBmp(content);
}

DecodeStatus DecodeFromFile(const Bytes& bytes, DecodedImage& image) {
  const std::string path = codec_test::TempPath("large.bmp");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  const DecodeStatus status = qel::codecs::DecodeFile(path, {}, image);
  std::remove(path.c_str());
  return status;
}

TEST(BmpFileRows, RowsReadFromTheFileEqualTheWholeFilesPixels) {
  for (const auto& [bits, height] : {std::pair{8, 1500}, std::pair{24, 600}, std::pair{24, -600}, std::pair{32, 400}}) {
    SCOPED_TRACE(testing::Message() << bits << "-bit, height " << height);
    const Bytes bytes = LargeBmp(static_cast<std::uint16_t>(bits), height);
    ASSERT_GT(bytes.size(), std::size_t{1} << 20);
    DecodedImage fromMemory, fromFile;
    ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), {}, fromMemory), DecodeStatus::Ok);
    ASSERT_EQ(DecodeFromFile(bytes, fromFile), DecodeStatus::Ok);
    ASSERT_EQ(fromFile.stride * fromFile.height, fromMemory.stride * fromMemory.height);
    EXPECT_EQ(std::memcmp(fromFile.pixels.data(), fromMemory.pixels.data(), fromFile.stride * fromFile.height), 0);

    const Bytes cut(bytes.begin(), bytes.end() - 1000);
    DecodedImage image;
    EXPECT_EQ(DecodeFromFile(cut, image), DecodeStatus::Corrupt);
    EXPECT_TRUE(image.pixels.empty());
  }
}

}  // namespace

// Pages of the watermark command in-process: read as 24-bit colour with alpha and metadata set
// aside, written back whole with them, and refused with a reason when they cannot be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/images/bitmap_locks.h"
#include "engine/images/page_files.h"
#include "engine_test_support.h"

using enginetest::Pattern;
using enginetest::Picture;
using enginetest::ReadPicture;
using enginetest::ScratchFolder;
using enginetest::WritePicture;
using enginetest::WriteText;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using qel::engine::Page;
using qel::engine::PageWriteOptions;
using qel::engine::ReadPage;
using qel::engine::WritePage;
using ::testing::HasSubstr;

namespace {

// The colour rows of a page, packed.
std::vector<std::uint8_t> ColourOf(const Page& page) {
  const BitmapBuffer& colour = *page.colour;
  qel::engine::ReadLock lock(colour);
  std::vector<std::uint8_t> rows;
  // Rows lie stride bytes apart, which may be more than the three bytes a pixel that are copied.
  // Without the padding, pixel x,y starts at (y * width + x) * 3.
  for (unsigned y = 0; y < colour.height; ++y)
    rows.insert(rows.end(), lock.rows() + std::size_t{y} * colour.stride,
                lock.rows() + std::size_t{y} * colour.stride + std::size_t{colour.width} * 3);
  return rows;
}

}  // namespace

// The odd width gives colour rows of 111 bytes, so code that mistakes the stride for the row
// length is likely to show.
TEST(PageFilesUnit, AlphaAndMetadataAreSetAsideAndWrittenBack) {
  ScratchFolder folder;
  const Picture picture = Pattern(37, 21, true);
  ImageMetadata metadata;
  metadata.dpiX = metadata.dpiY = 300;
  metadata.icc = enginetest::IccProfile();
  WritePicture(folder / "in.png", picture, FileFormat::Png, &metadata);

  Page page;
  std::string error;
  ASSERT_TRUE(ReadPage(folder / "in.png", std::nullopt, page, error)) << error;
  EXPECT_EQ(page.format, "png");
  EXPECT_EQ(page.colour->format, Bgr24);
  EXPECT_EQ(page.colour->resolution, 300);
  // Alpha is one byte a pixel with no padding between rows, 777 in all.
  ASSERT_EQ(page.alpha.size(), std::size_t{37} * 21);
  const auto colour = ColourOf(page);
  for (std::uint32_t y = 0; y < 21; ++y)
    for (std::uint32_t x = 0; x < 37; ++x) {
      // The picture has four bytes a pixel and the colour buffer three, in the same blue, green,
      // red order, so the first three compare directly.
      ASSERT_EQ(0, std::memcmp(colour.data() + (y * 37 + x) * 3, picture.at(x, y), 3)) << x << "," << y;
      ASSERT_EQ(page.alpha[y * 37 + x], picture.at(x, y)[3]);
    }

  PageWriteOptions write;
  write.format = "png";
  ASSERT_TRUE(WritePage(*page.colour, page, write, folder / "out.png", error)) << error;
  ImageMetadata written;
  const Picture back = ReadPicture(folder / "out.png", &written);
  // The comparison covers the fourth byte too, so alpha must have been joined to the colour again.
  EXPECT_EQ(back.pixels, picture.pixels);
  // 300 dpi is 11811.02 dots per metre, stored as 11811, which reads back as about 299.9994.
  EXPECT_NEAR(written.dpiX, 300, 0.01);  // PNG stores dots per metre
  EXPECT_EQ(written.icc, metadata.icc);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.png", "out.png"}));

  // Without overwrite an existing output stays; the temporary file goes.
  write.format = "bmp";
  EXPECT_FALSE(WritePage(*page.colour, page, write, folder / "out.png", error));
  EXPECT_THAT(error, HasSubstr("exists"));
  EXPECT_EQ(ReadPicture(folder / "out.png").pixels, picture.pixels);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

TEST(PageFilesUnit, OpaqueAlphaIsDroppedAndRawPagesAreRgb) {
  ScratchFolder folder;
  Picture opaque = Pattern(5, 4, true);
  // Alpha is every fourth byte, from index 3.
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  WritePicture(folder / "opaque.png", opaque, FileFormat::Png);
  Page page;
  std::string error;
  ASSERT_TRUE(ReadPage(folder / "opaque.png", std::nullopt, page, error)) << error;
  // An empty vector stands for a page without alpha, so code that indexes alpha must check for it
  // first.
  EXPECT_TRUE(page.alpha.empty());

  WriteText(folder / "page.rgb", std::string("\x01\x02\x03\x04\x05\x06", 6));
  // Width, then height: 2x1 at three bytes a pixel is the file's 6 bytes.
  const auto size = std::make_pair(std::uint32_t{2}, std::uint32_t{1});
  ASSERT_TRUE(ReadPage(folder / "page.rgb", size, page, error)) << error;
  EXPECT_EQ(page.format, "rgb");
  // The file holds red, green, blue and the page blue, green, red, so 1 2 3 is read as 3 2 1.
  EXPECT_EQ(ColourOf(page), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  PageWriteOptions write;
  write.format = "rgb";
  ASSERT_TRUE(WritePage(*page.colour, page, write, folder / "out.rgb", error)) << error;
  // Writing swaps the channels back, so the bytes match the input's again.
  EXPECT_EQ(enginetest::ReadText(folder / "out.rgb"), std::string("\x01\x02\x03\x04\x05\x06", 6));

  const auto wrong = std::make_pair(std::uint32_t{3}, std::uint32_t{1});
  EXPECT_FALSE(ReadPage(folder / "page.rgb", wrong, page, error));
  EXPECT_EQ(error, "is 6 bytes, not 9 as --raw-size 3x1 says");
  // The page still held the 2x1 picture of the read before. A failed read must clear it, or a
  // caller could go on with the wrong page.
  EXPECT_EQ(page.colour, nullptr);
}

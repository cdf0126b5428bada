// Reading EXIF text tags by name, from blocks made here byte by byte: both byte orders, values in
// the entry and out of line, the EXIF sub-directory, and every truncation of a block (which must
// give no value rather than read past it).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"

namespace {

// A TIFF-header EXIF block: the first directory holds Model ("ABC", in the entry), Artist (out of
// line, padded with spaces) and the EXIF pointer; the EXIF directory holds ISOSpeedRatings 400 and
// DateTimeOriginal.
std::vector<std::uint8_t> Block(bool bigEndian) {
  std::vector<std::uint8_t> block;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) block.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? bytes - 1 - i : i))));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value, int valueBytes) {
    put(tag, 2), put(type, 2), put(count, 4), put(value, valueBytes);
    for (int i = valueBytes; i < 4; ++i) block.push_back(0);
  };
  const std::string artist = "Ada Lovelace  ";
  const std::string taken = "2026:12:22 16:00:00";
  block = bigEndian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  put(42, 2), put(8, 4);
  const std::uint32_t firstEnd = 8 + 2 + 3 * 12 + 4;
  const std::uint32_t artistAt = firstEnd, exifAt = artistAt + static_cast<std::uint32_t>(artist.size()) + 1;
  put(3, 2);
  entry(0x0110, 2, 4, 0, 0);  // Model: "ABC\0" in the value field, filled below
  const std::size_t model = block.size() - 4;
  entry(0x013B, 2, static_cast<std::uint32_t>(artist.size()) + 1, artistAt, 4);
  entry(0x8769, 4, 1, exifAt, 4);
  put(0, 4);
  block[model] = 'A', block[model + 1] = 'B', block[model + 2] = 'C', block[model + 3] = 0;
  block.insert(block.end(), artist.begin(), artist.end());
  block.push_back(0);
  const std::uint32_t takenAt = exifAt + 2 + 2 * 12 + 4;
  put(2, 2);
  entry(0x8827, 3, 1, 400, 2);
  entry(0x9003, 2, static_cast<std::uint32_t>(taken.size()) + 1, takenAt, 4);
  put(0, 4);
  block.insert(block.end(), taken.begin(), taken.end());
  block.push_back(0);
  return block;
}

TEST(ExifText, TagsAreReadByNameInBothByteOrders) {
  for (const bool bigEndian : {false, true}) {
    const std::vector<std::uint8_t> block = Block(bigEndian);
    const std::pair<const char*, const char*> expected[] = {
        {"Model", "ABC"}, {"Artist", "Ada Lovelace"}, {"ISOSpeedRatings", "400"}, {"DateTimeOriginal", "2026:12:22 16:00:00"}};
    for (const auto& [name, value] : expected) {
      std::string read;
      EXPECT_TRUE(qel::codecs::ReadExifText(block, name, read)) << name << (bigEndian ? " MM" : " II");
      EXPECT_EQ(read, value) << name;
    }
    std::string read;
    EXPECT_FALSE(qel::codecs::ReadExifText(block, "Copyright", read)) << "absent";
    EXPECT_FALSE(qel::codecs::ReadExifText(block, "Nonsense", read)) << "unknown name";
    EXPECT_TRUE(qel::codecs::IsExifTextTag("LensModel"));
    EXPECT_FALSE(qel::codecs::IsExifTextTag("Nonsense"));
  }
}

TEST(ExifText, ATruncatedBlockGivesNoValueInsteadOfReadingPastIt) {
  const std::vector<std::uint8_t> whole = Block(true);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    for (const char* name : {"Model", "Artist", "ISOSpeedRatings", "DateTimeOriginal"}) {
      std::string read;
      if (qel::codecs::ReadExifText(cut, name, read)) {
        EXPECT_LE(read.size(), size) << name << " from " << size << " bytes";
      }
    }
  }
  // A value that claims more bytes than the block has.
  std::vector<std::uint8_t> lying = whole;
  lying[8 + 2 + 12 + 4 + 3] = 0xFF;  // Artist's count, low byte (big-endian)
  std::string read;
  EXPECT_FALSE(qel::codecs::ReadExifText(lying, "Artist", read));
}

}  // namespace

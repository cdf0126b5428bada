// The EXIF block that --keep leaves: only the named tags (with the directories' structural ones), in
// both byte orders, values in the entry and out of line; never the GPS directory; and every
// truncation of a block gives a block that reads or none, never a read past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"
#include "host/codecs/common/metadata_privacy.h"
#include "host/codecs/metadata/exif_block_builder.h"

namespace {

using qel::codecs::ExifBlockKeeping;

// First directory: Make "Cam" (in the entry), XResolution, Artist and Copyright (out of line), the
// EXIF and GPS pointers. EXIF directory: ExifVersion, DateTimeOriginal. GPS directory: one latitude ref.
std::vector<std::uint8_t> Block(bool bigEndian) {
  std::vector<std::uint8_t> block;
  auto put = [&](std::uint32_t value, int bytes) {
    // Bytes leave from the top of the value when big-endian and from the bottom otherwise: put(42,
    // 2) gives 00 2A after MM and 2A 00 after II.
    for (int i = 0; i < bytes; ++i) block.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? bytes - 1 - i : i))));
  };
  auto text = [&](const std::string& value) {
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(0);
  };
  const std::string artist = "Ada Lovelace", copyright = "(c) 2026 Ada", taken = "2026:01:02 03:04:05";
  block = bigEndian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  put(42, 2), put(8, 4);
  // The value area starts after the header (8), the entry count (2), six entries of 12 and the
  // next-directory offset (4), which is byte 86. These offsets are worked out before anything is
  // written, so they must match the order and length of the writes below; another entry would
  // change both the 6 here and the count in put(6, 2).
  const std::uint32_t values = 8 + 2 + 6 * 12 + 4;
  const std::uint32_t resolutionAt = values, artistAt = resolutionAt + 8;
  const std::uint32_t copyrightAt = artistAt + static_cast<std::uint32_t>(artist.size()) + 1;
  const std::uint32_t exifAt = copyrightAt + static_cast<std::uint32_t>(copyright.size()) + 1 + 1;  // even
  const std::uint32_t takenAt = exifAt + 2 + 2 * 12 + 4;
  const std::uint32_t gpsAt = takenAt + static_cast<std::uint32_t>(taken.size()) + 1;
  put(6, 2);
  // Four bytes, the terminator included, fill the value field exactly, so no offset is stored.
  put(0x010F, 2), put(2, 2), put(4, 4), text("Cam");
  put(0x011A, 2), put(5, 2), put(1, 4), put(resolutionAt, 4);
  put(0x013B, 2), put(2, 2), put(static_cast<std::uint32_t>(artist.size()) + 1, 4), put(artistAt, 4);
  put(0x8298, 2), put(2, 2), put(static_cast<std::uint32_t>(copyright.size()) + 1, 4), put(copyrightAt, 4);
  put(0x8769, 2), put(4, 2), put(1, 4), put(exifAt, 4);
  put(0x8825, 2), put(4, 2), put(1, 4), put(gpsAt, 4);
  put(0, 4);
  // XResolution is a rational, 300 over 1: eight bytes, the 8 that artistAt adds.
  put(300, 4), put(1, 4);
  text(artist);
  text(copyright);
  // This byte is the second + 1 in exifAt; without it the EXIF directory would start one byte
  // before the place its pointer names.
  block.push_back(0);
  put(2, 2);
  // ExifVersion is four raw bytes in the value field, so they are the same in both byte orders.
  put(0x9000, 2), put(7, 2), put(4, 4), block.insert(block.end(), {'0', '2', '3', '2'});
  put(0x9003, 2), put(2, 2), put(static_cast<std::uint32_t>(taken.size()) + 1, 4), put(takenAt, 4);
  put(0, 4);
  text(taken);
  put(1, 2);
  put(0x0001, 2), put(2, 2), put(2, 4), text("N"), block.push_back(0);
  put(0, 4);
  return block;
}

std::set<std::uint16_t> TagsOf(const std::vector<std::uint8_t>& block) {
  qel::codecs::detail::ExifEntries entries;
  std::set<std::uint16_t> tags;
  // An unreadable block gives the empty set, just as one without tags does, so a test that needs
  // the difference has to call ReadExifEntries itself.
  if (!qel::codecs::detail::ReadExifEntries(block, entries)) return tags;
  for (const auto& entry : entries.image) tags.insert(entry.tag);
  for (const auto& entry : entries.exif) tags.insert(entry.tag);
  return tags;
}

std::string Text(const std::vector<std::uint8_t>& block, const char* name) {
  std::string value;
  // The marker keeps a failed read apart from a tag whose text is empty.
  return qel::codecs::ReadExifText(block, name, value) ? value : "(none)";
}

TEST(ExifKeptTags, OnlyTheNamedTagsAndTheStructuralOnesStay) {
  for (const bool bigEndian : {false, true}) {
    const std::vector<std::uint8_t> block = Block(bigEndian);
    // The source block has to read first; otherwise a tag absent from the kept block could be the
    // builder's doing.
    ASSERT_EQ(Text(block, "Artist"), "Ada Lovelace");
    ASSERT_EQ(Text(block, "DateTimeOriginal"), "2026:01:02 03:04:05");

    // "artist" is in lower case on purpose: the names to keep match whatever their case.
    const std::vector<std::uint8_t> kept = ExifBlockKeeping(block, {"artist", "DateTimeOriginal"});
    EXPECT_EQ(Text(kept, "Artist"), "Ada Lovelace") << bigEndian;
    EXPECT_EQ(Text(kept, "DateTimeOriginal"), "2026:01:02 03:04:05");
    EXPECT_EQ(Text(kept, "Make"), "(none)");
    EXPECT_EQ(Text(kept, "Copyright"), "(none)");
    // Artist, the resolution, the EXIF directory's version and date; no GPS pointer.
    EXPECT_EQ(TagsOf(kept), (std::set<std::uint16_t>{0x011A, 0x013B, 0x9000, 0x9003}));

    const std::vector<std::uint8_t> make = ExifBlockKeeping(block, {"Make"});
    EXPECT_EQ(Text(make, "Make"), "Cam");
    EXPECT_EQ(TagsOf(make), (std::set<std::uint16_t>{0x010F, 0x011A})) << "no EXIF directory when none of its tags is kept";
    // The block does hold XResolution, but a structural tag alone does not make a block worth
    // returning.
    EXPECT_TRUE(ExifBlockKeeping(block, {"LensModel"}).empty()) << "none of the named tags is there";
    EXPECT_TRUE(ExifBlockKeeping(block, {}).empty());
  }
}

TEST(ExifKeptTags, EveryTruncationGivesABlockThatReadsOrNone) {
  const std::vector<std::uint8_t> block = Block(false);
  for (std::size_t size = 0; size < block.size(); ++size) {
    // The copy ends at the cut, so a read past it leaves the vector instead of finding the rest of
    // the block.
    const std::vector<std::uint8_t> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<std::uint8_t> kept = ExifBlockKeeping(cut, {"Artist", "Copyright", "DateTimeOriginal"});
    // An empty result is a valid answer for a cut block; only a block that was returned has to be
    // readable.
    if (kept.empty()) continue;
    qel::codecs::detail::ExifEntries entries;
    EXPECT_TRUE(qel::codecs::detail::ReadExifEntries(kept, entries)) << size;
    EXPECT_EQ(TagsOf(kept).count(0x8825), 0u);
  }
}

TEST(ExifKeptTags, NamesAreTakenInAnyCaseAndListed) {
  // The result is the tag's own spelling, and an empty string means that the name cannot be kept,
  // as for the GPS tag below.
  EXPECT_EQ(qel::codecs::KeepableExifTag("copyright"), "Copyright");
  EXPECT_EQ(qel::codecs::KeepableExifTag("FNUMBER"), "FNumber");
  EXPECT_EQ(qel::codecs::KeepableExifTag("GPSLatitude"), "");
  EXPECT_EQ(qel::codecs::KeepableExifTag(""), "");
  // The search text spans three names, so it fixes their order and the separator too.
  EXPECT_NE(qel::codecs::KeepableExifTagNames().find("Artist, HostComputer, Copyright"), std::string::npos);
}

}  // namespace

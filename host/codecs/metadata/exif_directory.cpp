// Copying EXIF directories with their values, every count and offset checked.
#include "host/codecs/metadata/exif_directory.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/codecs/metadata/exif_fields.h"

namespace qel::codecs::detail {
namespace {

// Moves an EXIF directory from one place to another, keeping its byte order and rewriting the
// offsets of its values. The copy gathers entries and values in two separate buffers, and only
// when the number of kept entries is settled can the values' final offsets be computed. One caller
// here wraps such a copy in a small EXIF block with a first directory of its own; the search at
// the end goes the other way and finds where a block's EXIF directory lies. Limits on one value
// and on their sum bound the memory a file can claim.
constexpr std::size_t kMaxValueBytes = 1 << 20;   // one value
constexpr std::size_t kMaxTotalBytes = 4 << 20;   // all values of a directory
constexpr std::uint16_t kExifPointer = 0x8769, kInteropPointer = 0xA005, kOrientation = 0x0112;

}  // namespace

bool CopyExifDirectory(const ReadAt& read, std::uint64_t offset, bool bigEndian, std::uint32_t newOffset,
                       std::vector<std::uint8_t>& out) {
  std::uint8_t countBytes[2];
  // Source access goes through read, whose false result is the bounds check; here it fails the
  // whole copy, while for a single value further down it costs just that entry.
  if (!read(offset, 2, countBytes)) return false;
  const std::uint32_t count = GetExifNumber(countBytes, 2, bigEndian);
  if (count == 0 || count > 1000) return false;
  std::vector<std::uint8_t> entries(count * 12);
  if (!read(offset + 2, entries.size(), entries.data())) return false;

  std::vector<std::uint8_t> kept, values;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries.data() + i * 12;
    const std::uint32_t tag = GetExifNumber(entry, 2, bigEndian), type = GetExifNumber(entry + 2, 2, bigEndian);
    const std::uint32_t n = GetExifNumber(entry + 4, 4, bigEndian);
    const std::size_t size = ExifTypeSize(type);
    if (size == 0 || tag == kInteropPointer || tag == kExifPointer) continue;
    // Too large a value drops its entry, whereas passing the total below gives up the directory.
    if (n > kMaxValueBytes / size) continue;
    kept.insert(kept.end(), entry, entry + 12);
    const std::size_t bytes = n * size;
    if (bytes <= 4) continue;  // the value sits in the entry itself
    if (values.size() + bytes > kMaxTotalBytes) return false;
    // The value's place is noted relative to the start of values, as the directory's final length
    // is not known yet.
    const std::size_t at = values.size();
    values.resize(at + bytes + (bytes & 1));  // values start on even offsets
    if (!read(GetExifNumber(entry + 8, 4, bigEndian), bytes, values.data() + at)) {
      kept.resize(kept.size() - 12);  // a value outside the file: drop the entry
      // Taking the room back leaves no gap, so the next value starts at the same even place.
      values.resize(at);
      continue;
    }
    // The new offset is filled in below, once the number of kept entries is known.
    PutExifNumber(kept.data() + kept.size() - 4, static_cast<std::uint32_t>(at), 4, bigEndian);
  }
  const std::uint32_t keptCount = static_cast<std::uint32_t>(kept.size() / 12);
  if (keptCount == 0) return false;
  // A directory's entries go in ascending tag order; each entry carries its own value's place.
  std::vector<std::array<std::uint8_t, 12>> sorted(keptCount);
  for (std::uint32_t i = 0; i < keptCount; ++i) std::memcpy(sorted[i].data(), kept.data() + i * 12, 12);
  std::stable_sort(sorted.begin(), sorted.end(), [bigEndian](const auto& a, const auto& b) {
    return GetExifNumber(a.data(), 2, bigEndian) < GetExifNumber(b.data(), 2, bigEndian);
  });
  for (std::uint32_t i = 0; i < keptCount; ++i) std::memcpy(kept.data() + i * 12, sorted[i].data(), 12);
  // For newOffset 38 and two kept entries, values start at 38 + 2 + 24 + 4 = 68, and one noted at
  // 6 ends up at 74.
  const std::uint32_t valuesAt = newOffset + 2 + keptCount * 12 + 4;
  for (std::uint32_t i = 0; i < keptCount; ++i) {
    std::uint8_t* entry = kept.data() + i * 12;
    const std::size_t bytes = GetExifNumber(entry + 4, 4, bigEndian) * ExifTypeSize(GetExifNumber(entry + 2, 2, bigEndian));
    // Values of four bytes or fewer are held in this field, so adding to it would corrupt them.
    if (bytes > 4) PutExifNumber(entry + 8, valuesAt + GetExifNumber(entry + 8, 4, bigEndian), 4, bigEndian);
  }
  // out is first touched here, after the last way to fail, so a false result leaves it as it was.
  out.assign(2, 0);
  PutExifNumber(out.data(), keptCount, 2, bigEndian);
  out.insert(out.end(), kept.begin(), kept.end());
  out.insert(out.end(), 4, 0);
  out.insert(out.end(), values.begin(), values.end());
  return true;
}

bool ExifBlockFromTiff(const ReadAt& read, std::uint64_t exifOffset, bool bigEndian, int orientation,
                       std::vector<std::uint8_t>& block) {
  // Header, then the first directory with two entries, then the EXIF directory.
  constexpr std::uint32_t kFirst = 8, kExifAt = kFirst + 2 + 2 * 12 + 4;
  std::vector<std::uint8_t> exif;
  if (!CopyExifDirectory(read, exifOffset, bigEndian, kExifAt, exif)) return false;
  // The zero fill also supplies the first directory's empty next link and the unused half of the
  // orientation's value field.
  block.assign(kExifAt, 0);
  std::uint8_t* b = block.data();
  b[0] = b[1] = bigEndian ? 'M' : 'I';
  PutExifNumber(b + 2, 42, 2, bigEndian);
  PutExifNumber(b + 4, kFirst, 4, bigEndian);
  PutExifNumber(b + kFirst, 2, 2, bigEndian);
  std::uint8_t* entry = b + kFirst + 2;
  // Orientation comes before the EXIF pointer because entries go in ascending tag order.
  PutExifNumber(entry, kOrientation, 2, bigEndian);
  PutExifNumber(entry + 2, 3, 2, bigEndian);
  PutExifNumber(entry + 4, 1, 4, bigEndian);
  // A SHORT fills the first two bytes of the field in either byte order: 6 becomes 00 06 00 00
  // big-endian and 06 00 00 00 little-endian.
  PutExifNumber(entry + 8, static_cast<std::uint32_t>(orientation), 2, bigEndian);
  entry += 12;
  PutExifNumber(entry, kExifPointer, 2, bigEndian);
  PutExifNumber(entry + 2, 4, 2, bigEndian);
  PutExifNumber(entry + 4, 1, 4, bigEndian);
  PutExifNumber(entry + 8, kExifAt, 4, bigEndian);
  block.insert(block.end(), exif.begin(), exif.end());
  return true;
}

bool FindExifDirectory(const std::vector<std::uint8_t>& block, std::uint64_t& offset, bool& bigEndian,
                       std::size_t& tiffStart) {
  // offset will count from the TIFF header, so a caller indexing the block itself must add
  // tiffStart, which is 6 when the prefix is there.
  tiffStart = block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
  if (block.size() < tiffStart + 8) return false;
  const std::uint8_t* tiff = block.data() + tiffStart;
  const std::size_t size = block.size() - tiffStart;
  if (tiff[0] == 'I' && tiff[1] == 'I') bigEndian = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') bigEndian = true;
  else return false;
  if (GetExifNumber(tiff + 2, 2, bigEndian) != 42) return false;
  const std::uint64_t first = GetExifNumber(tiff + 4, 4, bigEndian);
  if (first > size || size - first < 2) return false;
  const std::uint32_t count = GetExifNumber(tiff + first, 2, bigEndian);
  if ((size - first - 2) / 12 < count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = tiff + first + 2 + i * 12;
    if (GetExifNumber(entry, 2, bigEndian) != kExifPointer) continue;
    offset = GetExifNumber(entry + 8, 4, bigEndian);
    // The first EXIF pointer decides. Just its target's start is checked, not the directory there,
    // and the outputs may have been changed even when the result is false.
    return offset < size;
  }
  return false;
}

}  // namespace qel::codecs::detail

// Reading EXIF directories into entries and writing entries back as a block, every count and
// offset checked against the block.
#include "host/codecs/metadata/exif_block_builder.h"

#include <algorithm>
#include <cstring>

#include "host/codecs/metadata/exif_fields.h"

namespace qel::codecs::detail {
namespace {

// Turns an EXIF block into two lists of entries, and two such lists back into a block. Reading
// checks the TIFF header, walks the first directory and follows the EXIF pointer found there to
// the second; pointer entries stay out of the lists because writing makes its own. Writing lays
// out the header, the first directory with its values, then the EXIF directory, whose place must
// be worked out before the first is written. Values stay raw bytes, so lists must be written in
// the byte order they were read in.
constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
constexpr std::size_t kMaxValueBytes = 1 << 20;

// The directory at offset of the TIFF bytes; the pointer entries are left out, and the EXIF
// pointer's target returned in exifOffset (0 when there is none).
bool ReadDirectory(const std::uint8_t* tiff, std::size_t size, std::uint64_t offset, bool bigEndian,
                   std::vector<ExifEntry>& out, std::uint64_t* exifOffset) {
  // The offset is compared first so that the subtraction cannot wrap.
  if (offset > size || size - offset < 2) return false;
  const std::uint32_t count = GetExifNumber(tiff + offset, 2, bigEndian);
  // With 30 bytes after the count, 30 / 12 = 2 entries fit, so a count of 3 is refused before
  // anything is added to out.
  if ((size - offset - 2) / 12 < count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = tiff + offset + 2 + i * 12;
    ExifEntry read;
    read.tag = static_cast<std::uint16_t>(GetExifNumber(entry, 2, bigEndian));
    read.type = static_cast<std::uint16_t>(GetExifNumber(entry + 2, 2, bigEndian));
    read.count = GetExifNumber(entry + 4, 4, bigEndian);
    if (read.tag == kExifPointer) {
      if (exifOffset != nullptr) *exifOffset = GetExifNumber(entry + 8, 4, bigEndian);
      continue;
    }
    const std::size_t unit = ExifTypeSize(read.type);
    // The division bounds the count before the multiplication below, which could otherwise wrap
    // where size_t has 32 bits: a RATIONAL, at 8 bytes each, may have at most 131072 values. A
    // skipped entry does not stop the rest from being read.
    if (read.tag == kGpsPointer || read.tag == kInteropPointer || unit == 0 || read.count > kMaxValueBytes / unit)
      continue;
    const std::size_t bytes = read.count * unit;
    const std::uint8_t* value = entry + 8;
    if (bytes > 4) {
      const std::uint32_t at = GetExifNumber(entry + 8, 4, bigEndian);
      if (at > size || size - at < bytes) continue;
      value = tiff + at;
    }
    read.value.assign(value, value + bytes);
    out.push_back(std::move(read));
  }
  return true;
}

// Appends a directory of entries placed at the block's current end; next is the offset of the
// EXIF directory to point at, 0 for none.
void WriteDirectory(std::vector<ExifEntry> entries, bool bigEndian, std::vector<std::uint8_t>& block,
                    std::uint32_t exifAt) {
  // entries is a copy, so the pointer can be added and sorted into place without changing the
  // caller's list.
  if (exifAt != 0) {
    ExifEntry pointer{kExifPointer, 4, 1, std::vector<std::uint8_t>(4)};
    PutExifNumber(pointer.value.data(), exifAt, 4, bigEndian);
    entries.push_back(std::move(pointer));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  const std::size_t start = block.size();
  // Values begin after the count, the entries and the four-byte link to a next directory, which
  // the zero fill leaves as none. With start 8 and two entries that is 8 + 2 + 24 + 4 = 38.
  std::size_t valuesAt = start + 2 + entries.size() * 12 + 4;
  block.resize(valuesAt, 0);
  PutExifNumber(block.data() + start, static_cast<std::uint32_t>(entries.size()), 2, bigEndian);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ExifEntry& entry = entries[i];
    // Taken anew for each entry, since appending a value below can move the block's storage.
    std::uint8_t* at = block.data() + start + 2 + i * 12;
    PutExifNumber(at, entry.tag, 2, bigEndian);
    PutExifNumber(at + 2, entry.type, 2, bigEndian);
    PutExifNumber(at + 4, entry.count, 4, bigEndian);
    if (entry.value.size() <= 4) {
      std::copy(entry.value.begin(), entry.value.end(), at + 8);
      continue;
    }
    PutExifNumber(at + 8, static_cast<std::uint32_t>(valuesAt), 4, bigEndian);
    block.insert(block.end(), entry.value.begin(), entry.value.end());
    if (block.size() & 1) block.push_back(0);  // values start on even offsets
    valuesAt = block.size();
  }
}

// Must agree byte for byte with what WriteDirectory appends, or the EXIF pointer misses its
// target. One entry of 5 bytes plus a pointer takes 2 + 24 + 4 + 6 = 36.
std::size_t DirectoryBytes(const std::vector<ExifEntry>& entries, bool withPointer) {
  std::size_t bytes = 2 + (entries.size() + (withPointer ? 1 : 0)) * 12 + 4;
  for (const ExifEntry& entry : entries)
    if (entry.value.size() > 4) bytes += entry.value.size() + (entry.value.size() & 1);
  return bytes;
}

}  // namespace

bool ReadExifEntries(const std::vector<std::uint8_t>& block, ExifEntries& entries) {
  entries = ExifEntries{};
  const std::size_t start = block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
  if (block.size() < start + 8) return false;
  const std::uint8_t* tiff = block.data() + start;
  const std::size_t size = block.size() - start;
  if (tiff[0] == 'M' && tiff[1] == 'M') entries.bigEndian = true;
  else if (tiff[0] != 'I' || tiff[1] != 'I') return false;
  if (GetExifNumber(tiff + 2, 2, entries.bigEndian) != 42) return false;
  std::uint64_t exifOffset = 0;
  if (!ReadDirectory(tiff, size, GetExifNumber(tiff + 4, 4, entries.bigEndian), entries.bigEndian, entries.image, &exifOffset))
    return false;
  // A malformed EXIF directory does not fail the read; its list stays empty. With nullptr, an EXIF
  // pointer nested there is dropped and not followed.
  if (exifOffset != 0) ReadDirectory(tiff, size, exifOffset, entries.bigEndian, entries.exif, nullptr);
  return true;
}

std::vector<std::uint8_t> BuildExifBlock(const ExifEntries& entries) {
  std::vector<std::uint8_t> block;
  if (entries.image.empty() && entries.exif.empty()) return block;
  const bool bigEndian = entries.bigEndian;
  block.assign(8, 0);
  block[0] = block[1] = bigEndian ? 'M' : 'I';
  PutExifNumber(block.data() + 2, 42, 2, bigEndian);
  PutExifNumber(block.data() + 4, 8, 4, bigEndian);
  const bool withExif = !entries.exif.empty();
  // The first directory is written even when it holds nothing but the pointer: the EXIF directory
  // then starts at 8 + 2 + 12 + 4 = 26.
  const std::uint32_t exifAt = withExif ? static_cast<std::uint32_t>(8 + DirectoryBytes(entries.image, true)) : 0;
  WriteDirectory(entries.image, bigEndian, block, exifAt);
  if (withExif) WriteDirectory(entries.exif, bigEndian, block, 0);
  return block;
}

ExifEntry AsciiEntry(std::uint16_t tag, const std::string& text) {
  // The count includes the NUL: "abc" gives 4, which still fits inside the entry when written.
  ExifEntry entry{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
  entry.value.assign(text.begin(), text.end());
  entry.value.push_back(0);
  return entry;
}

}  // namespace qel::codecs::detail

// Reading and rewriting the orientation (0x0112) and resolution tags in the first
// image directory of an EXIF block. Every offset is checked against the block's size.
#include <array>
#include <cstring>

#include "host/codecs/common/image_codecs.h"

namespace qel::codecs {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// TIFF offsets count from the byte-order mark, so the optional six-byte prefix is skipped here,
// and its length must be added back when indexing the block itself.
std::size_t TiffStart(const std::vector<std::uint8_t>& exif) {
  return exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
}

// The first directory's entries, with readers in the block's byte order.
struct Directory {
  const std::uint8_t* tiff = nullptr;
  std::size_t size = 0;
  bool bigEndian = false;
  std::size_t first = 0;  // offset of the first entry
  std::size_t entries = 0;

  // Neither reader checks bounds: the caller must already know that the two or four bytes from at
  // lie inside size.
  std::uint32_t U16(std::size_t at) const {
    return bigEndian ? (tiff[at] << 8) | tiff[at + 1] : tiff[at] | (tiff[at + 1] << 8);
  }
  std::uint32_t U32(std::size_t at) const {
    return bigEndian ? (std::uint32_t{tiff[at]} << 24) | (tiff[at + 1] << 16) | (tiff[at + 2] << 8) | tiff[at + 3]
                     : tiff[at] | (tiff[at + 1] << 8) | (tiff[at + 2] << 16) | (std::uint32_t{tiff[at + 3]} << 24);
  }
  // The entry for tag, or npos.
  std::size_t Find(std::uint16_t tag) const {
    // No bounds check is needed once OpenDirectory has succeeded, as it proves that the entries
    // fit. The scan does not rely on tag order, and the first of any duplicates wins.
    for (std::size_t i = 0; i < entries; ++i)
      if (U16(first + i * 12) == tag) return first + i * 12;
    return npos;
  }
  static constexpr std::size_t npos = ~std::size_t{0};
};

bool OpenDirectory(const std::vector<std::uint8_t>& exif, Directory& directory) {
  const std::size_t base = TiffStart(exif);
  if (exif.size() < base + 8) return false;
  directory.tiff = exif.data() + base;
  directory.size = exif.size() - base;
  if (directory.tiff[0] == 'I' && directory.tiff[1] == 'I') directory.bigEndian = false;
  else if (directory.tiff[0] == 'M' && directory.tiff[1] == 'M') directory.bigEndian = true;
  else return false;
  if (directory.U16(2) != 42) return false;
  const std::size_t at = directory.U32(4);
  if (at > directory.size || directory.size - at < 2) return false;
  directory.entries = directory.U16(at);
  directory.first = at + 2;
  // Counts how many whole 12-byte entries fit: with size 50 and a directory at 8, first is 10 and
  // 40 / 12 gives 3, so a count of 4 is refused. The link after the entries is not covered.
  return (directory.size - directory.first) / 12 >= directory.entries;
}

// A RATIONAL value (type 5, count 1) at a checked offset; 0 when absent or malformed.
double Rational(const Directory& directory, std::uint16_t tag) {
  const std::size_t entry = directory.Find(tag);
  // An entry holds its tag at 0, type at 2, count at 4 and value at 8. A rational's eight bytes
  // cannot fit the four-byte value field, so that field holds an offset from the TIFF header.
  if (entry == Directory::npos || directory.U16(entry + 2) != 5 || directory.U32(entry + 4) != 1) return 0;
  const std::size_t at = directory.U32(entry + 8);
  if (at > directory.size || directory.size - at < 8) return 0;
  const std::uint32_t numerator = directory.U32(at), denominator = directory.U32(at + 4);
  return denominator == 0 ? 0 : static_cast<double>(numerator) / denominator;
}

}  // namespace

// The outputs are assigned only on success. A zero from Rational, whether the tag is absent,
// malformed or really zero, counts as no resolution.
bool ReadExifResolution(const std::vector<std::uint8_t>& exif, double& dpiX, double& dpiY) {
  Directory directory;
  if (!OpenDirectory(exif, directory)) return false;
  const double x = Rational(directory, 0x011A), y = Rational(directory, 0x011B);
  if (x <= 0 || y <= 0) return false;
  std::uint32_t unit = 2;  // inches unless the block says otherwise
  const std::size_t entry = directory.Find(0x0128);
  if (entry != Directory::npos && directory.U16(entry + 2) == kShortType) unit = directory.U16(entry + 8);
  if (unit != 2 && unit != 3) return false;
  // Unit 3 is the centimetre, so 100 per centimetre becomes 254 dpi.
  const double scale = unit == 3 ? 2.54 : 1.0;
  dpiX = x * scale;
  dpiY = y * scale;
  return true;
}

namespace {

// Where the orientation value sits in the block; 0 when absent.
std::size_t OrientationOffset(const std::vector<std::uint8_t>& exif, bool& bigEndian) {
  Directory directory;
  if (!OpenDirectory(exif, directory)) return 0;
  bigEndian = directory.bigEndian;
  const std::size_t entry = directory.Find(kOrientationTag);
  if (entry == Directory::npos || directory.U16(entry + 2) != kShortType || directory.U32(entry + 4) != 1) return 0;
  // Adding the prefix back turns the TIFF offset into an index into exif. Entries start at 2 or
  // later, so a value that is found sits at 10 or beyond, leaving 0 free to mean absent.
  return static_cast<std::size_t>(directory.tiff - exif.data()) + entry + 8;
}

}  // namespace

namespace {

// Stores the low bytes of value in the given order: 300 (0x012C) in two bytes becomes 01 2C
// big-endian and 2C 01 little-endian. The caller guarantees the room.
void PutValue(std::uint8_t* at, std::uint32_t value, std::size_t bytes, bool bigEndian) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
    at[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

std::uint32_t Hundredths(double dpi) {
  // Adding 0.5 rounds to the nearest hundredth, so 71.999 becomes 7200. Values too large for 32
  // bits are clamped, because converting them would be undefined.
  const double scaled = dpi * 100.0 + 0.5;
  return scaled >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(scaled);
}

}  // namespace

namespace {

// Rewrites resolution tags that the first directory has, in place; false when it has none to rewrite.
bool RewriteResolution(std::vector<std::uint8_t>& exif, double dpiX, double dpiY) {
  Directory directory;
  if (!OpenDirectory(exif, directory)) return false;
  // Both offsets are gathered and every check is made before the first write, so a false return
  // hands AddResolution an unchanged block.
  std::size_t at[2];
  const std::uint16_t tags[2] = {0x011A, 0x011B};
  for (int i = 0; i < 2; ++i) {
    const std::size_t entry = directory.Find(tags[i]);
    if (entry == Directory::npos || directory.U16(entry + 2) != 5 || directory.U32(entry + 4) != 1) return false;
    at[i] = directory.U32(entry + 8);
    if (at[i] > directory.size || directory.size - at[i] < 8) return false;
  }
  const std::size_t unit = directory.Find(0x0128);
  if (unit != Directory::npos && (directory.U16(unit + 2) != kShortType || directory.U32(unit + 4) != 1)) return false;
  auto* tiff = const_cast<std::uint8_t*>(directory.tiff);
  const double dpi[2] = {dpiX, dpiY};
  for (int i = 0; i < 2; ++i) {
    PutValue(tiff + at[i], Hundredths(dpi[i]), 4, directory.bigEndian);
    // The denominator that goes with Hundredths: 300 dpi is stored as 30000/100.
    PutValue(tiff + at[i] + 4, 100, 4, directory.bigEndian);
  }
  // The numbers are now per inch, so a block that said centimetres must be switched too. With no
  // unit tag, ReadExifResolution assumes inches.
  if (unit != Directory::npos) PutValue(tiff + unit + 8, 2, 2, directory.bigEndian);
  return true;
}

// Gives the first directory resolution tags: a copy of it, with XResolution, YResolution and
// ResolutionUnit (inch) merged in tag order, goes at the end of the block with its two rationals,
// and the header points at it. Out-of-line values stay where they are, so their offsets hold; the
// old directory is left unreferenced.
bool AddResolution(std::vector<std::uint8_t>& exif, double dpiX, double dpiY) {
  Directory directory;
  if (!OpenDirectory(exif, directory)) return false;
  const std::size_t base = TiffStart(exif);
  const bool big = directory.bigEndian;
  const std::size_t nextLink = directory.first + directory.entries * 12;
  // OpenDirectory checks the entries but not the four-byte link behind them, which is carried over
  // so that later directories stay reachable.
  if (directory.size - nextLink < 4) return false;
  const std::uint32_t next = directory.U32(nextLink);
  std::vector<std::array<std::uint8_t, 12>> entries;
  for (std::size_t i = 0; i < directory.entries; ++i) {
    const std::size_t at = directory.first + i * 12;
    const std::uint32_t tag = directory.U16(at);
    // Existing resolution entries are dropped, usable or not, so that the three added below do not
    // become duplicates.
    if (tag == 0x011A || tag == 0x011B || tag == 0x0128) continue;
    std::array<std::uint8_t, 12> entry;
    std::memcpy(entry.data(), directory.tiff + at, 12);
    entries.push_back(entry);
  }
  std::size_t start = exif.size() - base;
  start += start % 2;  // directories begin on a word boundary
  const std::size_t count = entries.size() + 3;
  // The rationals follow the entry count, the entries and the next link: with start 100 and 5
  // entries, values is 100 + 2 + 60 + 4 = 166.
  const std::size_t values = start + 2 + count * 12 + 4;
  if (count > 0xFFFF || values + 16 > 0xFFFFFFFFu) return false;
  auto made = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    std::array<std::uint8_t, 12> entry{};
    PutValue(entry.data(), tag, 2, big);
    PutValue(entry.data() + 2, type, 2, big);
    PutValue(entry.data() + 4, 1, 4, big);
    // A SHORT sits in the first two bytes of the value field. Written as four big-endian bytes,
    // the 2 would land in the last one and read back as 0.
    PutValue(entry.data() + 8, value, type == kShortType ? 2 : 4, big);
    return entry;
  };
  const std::array<std::array<std::uint8_t, 12>, 3> added = {
      made(0x011A, 5, static_cast<std::uint32_t>(values)), made(0x011B, 5, static_cast<std::uint32_t>(values + 8)),
      made(0x0128, kShortType, 2)};
  for (const auto& entry : added) {
    const std::uint32_t tag = entry[big ? 0 : 1] << 8 | entry[big ? 1 : 0];
    auto place = entries.begin();
    // Stops at the first entry whose tag is not smaller, decoding tags from the raw bytes. With
    // only 0x0112 and 0x0131 present, the three additions land between them.
    while (place != entries.end() && static_cast<std::uint32_t>((*place)[big ? 0 : 1] << 8 | (*place)[big ? 1 : 0]) < tag)
      ++place;
    entries.insert(place, entry);
  }
  std::vector<std::uint8_t> tail(base + values + 16 - exif.size(), 0);
  exif.insert(exif.end(), tail.begin(), tail.end());
  // The insertion may have moved the storage, so directory.tiff can no longer be used.
  std::uint8_t* tiff = exif.data() + base;
  PutValue(tiff + start, static_cast<std::uint32_t>(count), 2, big);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(tiff + start + 2 + i * 12, entries[i].data(), 12);
  PutValue(tiff + start + 2 + count * 12, next, 4, big);
  PutValue(tiff + values, Hundredths(dpiX), 4, big);
  PutValue(tiff + values + 4, 100, 4, big);
  PutValue(tiff + values + 8, Hundredths(dpiY), 4, big);
  PutValue(tiff + values + 12, 100, 4, big);
  PutValue(tiff + 4, static_cast<std::uint32_t>(start), 4, big);
  return true;
}

}  // namespace

bool WriteExifResolution(std::vector<std::uint8_t>& exif, double dpiX, double dpiY) {
  if (exif.empty()) {
    // II*, the directory at 8 with three entries, no next directory, then the two rationals.
    exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    const std::uint32_t values = 8 + 2 + 3 * 12 + 4;
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
      std::uint8_t bytes[12];
      PutValue(bytes, tag, 2, false);
      PutValue(bytes + 2, type, 2, false);
      PutValue(bytes + 4, 1, 4, false);
      PutValue(bytes + 8, value, 4, false);
      exif.insert(exif.end(), bytes, bytes + 12);
    };
    entry(0x011A, 5, values);
    entry(0x011B, 5, values + 8);
    entry(0x0128, kShortType, 2);  // inches
    exif.insert(exif.end(), 4 + 16, 0);
    PutValue(&exif[values], Hundredths(dpiX), 4, false);
    PutValue(&exif[values + 4], 100, 4, false);
    PutValue(&exif[values + 8], Hundredths(dpiY), 4, false);
    PutValue(&exif[values + 12], 100, 4, false);
    return true;
  }
  // Appending is tried only when the tags cannot be rewritten in place. Neither function changes
  // the block when it returns false.
  return RewriteResolution(exif, dpiX, dpiY) || AddResolution(exif, dpiX, dpiY);
}

// Gives 1 when the tag is absent, malformed or outside 1..8, so callers need no error path.
int ReadExifOrientation(const std::vector<std::uint8_t>& exif) {
  bool bigEndian = false;
  const std::size_t offset = OrientationOffset(exif, bigEndian);
  if (offset == 0) return 1;
  const std::uint8_t* value = exif.data() + offset;
  const int orientation = bigEndian ? (value[0] << 8) | value[1] : value[0] | (value[1] << 8);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Changes an existing tag only and returns false without adding one. The value is stored as a
// single byte with the other zeroed, and its range is not checked here.
bool WriteExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
  bool bigEndian = false;
  const std::size_t offset = OrientationOffset(exif, bigEndian);
  if (offset == 0) return false;
  std::uint8_t* value = exif.data() + offset;
  value[bigEndian ? 0 : 1] = 0;
  value[bigEndian ? 1 : 0] = static_cast<std::uint8_t>(orientation);
  return true;
}

}  // namespace qel::codecs

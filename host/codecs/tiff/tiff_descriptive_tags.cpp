// Copying the shared descriptive tags between TIFF directories and EXIF blocks.
#include "host/codecs/tiff/tiff_descriptive_tags.h"

#include <algorithm>
#include <string>

#include "host/codecs/metadata/exif_block_builder.h"

namespace qel::codecs::detail {
namespace {

// Carries a fixed set of text tags both ways between an open TIFF directory and an EXIF block.
// SetTiffDescriptiveTags parses the block and sets matching tags on the handle, while
// AddTiffDescriptiveTags collects the handle's tags, merges them into the parsed entries and
// rebuilds the block. Both use the one list below, so a tag added to it travels in both
// directions.
constexpr std::uint16_t kDescriptiveTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                              TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                              TIFFTAG_HOSTCOMPUTER,     TIFFTAG_COPYRIGHT};

bool IsDescriptive(std::uint16_t tag) {
  return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) != std::end(kDescriptiveTags);
}

}  // namespace

void SetTiffDescriptiveTags(TIFF* tiff, const std::vector<std::uint8_t>& exif) {
  ExifEntries entries;
  if (exif.empty() || !ReadExifEntries(exif, entries)) return;
  for (const ExifEntry& entry : entries.image) {
    // Type 2 is ASCII. Entries of another type are skipped, since libtiff expects a C string for
    // these tags.
    if (entry.type != 2 || !IsDescriptive(entry.tag) || entry.value.empty()) continue;
    // The text ends at the first zero byte, or at the end of the value if it has no terminator.
    const std::string text(entry.value.begin(), std::find(entry.value.begin(), entry.value.end(), std::uint8_t{0}));
    if (!text.empty()) TIFFSetField(tiff, entry.tag, text.c_str());
  }
}

void AddTiffDescriptiveTags(TIFF* tiff, std::vector<std::uint8_t>& exif) {
  std::vector<ExifEntry> found;
  for (std::uint16_t tag : kDescriptiveTags) {
    char* text = nullptr;
    if (TIFFGetField(tiff, tag, &text) && text != nullptr && *text != '\0') found.push_back(AsciiEntry(tag, text));
  }
  // With nothing to add, exif stays exactly as it was, even if it could not be parsed.
  if (found.empty()) return;
  ExifEntries entries;
  if (exif.empty() || !ReadExifEntries(exif, entries)) {
    // A new block says the page's orientation too, as a block read from the EXIF directory does.
    entries = ExifEntries{};
    entries.bigEndian = TIFFIsBigEndian(tiff) != 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    ExifEntry entry{TIFFTAG_ORIENTATION, 3, 1, std::vector<std::uint8_t>(2)};
    // The two-byte value follows the block's byte order: 6 is stored as 00 06 in big-endian and 06
    // 00 in little-endian.
    entry.value[entries.bigEndian ? 1 : 0] = static_cast<std::uint8_t>(orientation);
    entries.image.push_back(std::move(entry));
  }
  for (ExifEntry& entry : found) {
    // Old entries go first, so each tag appears once and the TIFF's own text wins.
    std::erase_if(entries.image, [&](const ExifEntry& old) { return old.tag == entry.tag; });
    entries.image.push_back(std::move(entry));
  }
  exif = BuildExifBlock(entries);
}

}  // namespace qel::codecs::detail

// The EXIF tags that --strip can spare, and the block holding only them.
#include <algorithm>
#include <cctype>

#include "host/codecs/common/metadata_privacy.h"
#include "host/codecs/metadata/exif_block_builder.h"

namespace qel::codecs {
namespace {

// Reduces an EXIF block to the tags a user names, choosing from a fixed table. Names are looked up
// without regard to case and stand for a tag in one particular directory. The block is read into
// entries, the named ones are picked out, structural tags are added if any were found, and a new
// block is built from the result. Whatever is in neither the table nor the structural lists is
// lost, Orientation (0x0112) included.
struct KeepableTag {
  const char* name;
  std::uint16_t tag;
  bool inExifDirectory;  // else in the first (image) directory
};

// Descriptive and camera-setting tags; GPS and maker notes are not among them.
constexpr KeepableTag kKeepable[] = {
    {"ImageDescription", 0x010E, false}, {"Make", 0x010F, false},          {"Model", 0x0110, false},
    {"Software", 0x0131, false},         {"DateTime", 0x0132, false},      {"Artist", 0x013B, false},
    {"HostComputer", 0x013C, false},     {"Copyright", 0x8298, false},     {"ExposureTime", 0x829A, true},
    {"FNumber", 0x829D, true},           {"ISOSpeedRatings", 0x8827, true}, {"DateTimeOriginal", 0x9003, true},
    {"DateTimeDigitized", 0x9004, true}, {"OffsetTime", 0x9010, true},     {"OffsetTimeOriginal", 0x9011, true},
    {"FocalLength", 0x920A, true},       {"UserComment", 0x9286, true},    {"ImageUniqueID", 0xA420, true},
    {"CameraOwnerName", 0xA430, true},   {"BodySerialNumber", 0xA431, true}, {"LensMake", 0xA433, true},
    {"LensModel", 0xA434, true},         {"LensSerialNumber", 0xA435, true},
};

// Tags that say nothing of the picture's owner, place or camera but that readers expect in a
// directory: kept with it when a named tag keeps the directory.
constexpr std::uint16_t kStructuralImageTags[] = {0x011A, 0x011B, 0x0128, 0x0213};  // resolution, YCbCrPositioning
constexpr std::uint16_t kStructuralExifTags[] = {0x9000, 0x9101, 0xA000, 0xA001, 0xA002, 0xA003};  // versions, colour space, size

template <std::size_t N>
bool Among(const std::uint16_t (&tags)[N], std::uint16_t tag) {
  return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Sizes are compared first because std::equal reads as many characters of other as a has. The
// casts are needed since tolower is undefined for negative char values.
bool SameName(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result points into the constant table and so stays valid; nullptr means an unknown name.
const KeepableTag* Find(const std::string& name) {
  for (const KeepableTag& tag : kKeepable)
    if (SameName(name, tag.name)) return &tag;
  return nullptr;
}

}  // namespace

// Gives the table's own spelling, so "fnumber" returns "FNumber"; an unknown name returns an empty
// string.
std::string KeepableExifTag(const std::string& name) {
  const KeepableTag* tag = Find(name);
  return tag == nullptr ? std::string() : tag->name;
}

std::string KeepableExifTagNames() {
  std::string names;
  for (const KeepableTag& tag : kKeepable) names += (names.empty() ? "" : ", ") + std::string(tag.name);
  return names;
}

std::vector<std::uint8_t> ExifBlockKeeping(const std::vector<std::uint8_t>& exif, const std::vector<std::string>& names) {
  detail::ExifEntries all;
  if (names.empty() || !detail::ReadExifEntries(exif, all)) return {};
  detail::ExifEntries kept;
  // Values are copied as raw bytes, so the new block must keep the old byte order.
  kept.bigEndian = all.bigEndian;
  // The directory must match as well as the tag: FNumber (0x829D) found in the image directory is
  // not kept. Unknown names match nothing.
  const auto named = [&](std::uint16_t tag, bool inExif) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      const KeepableTag* keepable = Find(name);
      return keepable != nullptr && keepable->tag == tag && keepable->inExifDirectory == inExif;
    });
  };
  for (const detail::ExifEntry& entry : all.image)
    if (named(entry.tag, false)) kept.image.push_back(entry);
  for (const detail::ExifEntry& entry : all.exif)
    if (named(entry.tag, true)) kept.exif.push_back(entry);
  // Tested before the structural tags are added, or a block with nothing but a resolution would
  // survive.
  if (kept.image.empty() && kept.exif.empty()) return {};
  for (const detail::ExifEntry& entry : all.image)
    if (Among(kStructuralImageTags, entry.tag)) kept.image.push_back(entry);
  // Keeping only Make leaves this list empty, so no EXIF directory is written. Appending out of
  // order is fine, as BuildExifBlock sorts by tag.
  if (!kept.exif.empty())
    for (const detail::ExifEntry& entry : all.exif)
      if (Among(kStructuralExifTags, entry.tag)) kept.exif.push_back(entry);
  return detail::BuildExifBlock(kept);
}

}  // namespace qel::codecs

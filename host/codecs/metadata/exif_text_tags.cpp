// Reading the text tags of an EXIF block by name: the ASCII tags of the first image directory
// (Artist, Copyright, ...) and of the EXIF sub-directory (DateTimeOriginal, LensModel, ...), and
// the ISO speed. Every offset and count is checked against the block's size.
#include <cstring>

#include "host/codecs/common/image_codecs.h"
#include "host/codecs/metadata/exif_directory.h"
#include "host/codecs/metadata/exif_photo_fields.h"

namespace qel::codecs {
namespace {

enum class Where { Image, Exif };

struct TextTag {
  const char* name;
  std::uint16_t tag;
  Where where;
};

constexpr TextTag kTextTags[] = {
    {"ImageDescription", 0x010E, Where::Image}, {"Make", 0x010F, Where::Image},
    {"Model", 0x0110, Where::Image},            {"Software", 0x0131, Where::Image},
    {"DateTime", 0x0132, Where::Image},         {"Artist", 0x013B, Where::Image},
    {"HostComputer", 0x013C, Where::Image},     {"Copyright", 0x8298, Where::Image},
    {"ISOSpeedRatings", 0x8827, Where::Exif},   {"DateTimeOriginal", 0x9003, Where::Exif},
    {"DateTimeDigitized", 0x9004, Where::Exif}, {"OffsetTime", 0x9010, Where::Exif},
    {"OffsetTimeOriginal", 0x9011, Where::Exif}, {"ImageUniqueID", 0xA420, Where::Exif},
    {"CameraOwnerName", 0xA430, Where::Exif},   {"BodySerialNumber", 0xA431, Where::Exif},
    {"LensMake", 0xA433, Where::Exif},          {"LensModel", 0xA434, Where::Exif},
    {"LensSerialNumber", 0xA435, Where::Exif},
};

const TextTag* FindTag(const std::string& name) {
  for (const TextTag& tag : kTextTags)
    if (name == tag.name) return &tag;
  return nullptr;
}

struct Reader {
  const std::uint8_t* tiff;
  std::size_t size;
  bool bigEndian;
  std::uint32_t Get(std::size_t at, int bytes) const {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t byte = tiff[at + (bigEndian ? i : bytes - 1 - i)];
      value = (value << 8) | byte;
    }
    return value;
  }
};

// The value of tag in the directory at offset, as text; false when absent or malformed.
bool ReadEntry(const Reader& reader, std::uint64_t offset, std::uint16_t tag, std::string& value) {
  if (offset > reader.size || reader.size - offset < 2) return false;
  const std::uint32_t count = reader.Get(offset, 2);
  if ((reader.size - offset - 2) / 12 < count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = offset + 2 + i * 12;
    if (reader.Get(entry, 2) != tag) continue;
    const std::uint32_t type = reader.Get(entry + 2, 2), items = reader.Get(entry + 4, 4);
    if (type == 3 || type == 4) {  // SHORT or LONG: the first value, in the entry itself
      if (items == 0) return false;
      value = std::to_string(type == 3 ? reader.Get(entry + 8, 2) : reader.Get(entry + 8, 4));
      return true;
    }
    if (type != 2 || items == 0) return false;  // ASCII
    std::size_t at = entry + 8;
    if (items > 4) {
      at = reader.Get(entry + 8, 4);
      if (at > reader.size || reader.size - at < items) return false;
    }
    const char* text = reinterpret_cast<const char*>(reader.tiff + at);
    std::size_t length = strnlen(text, items);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n')) --length;
    value.assign(text, length);
    return true;
  }
  return false;
}

}  // namespace

bool IsExifTextTag(const std::string& name) { return FindTag(name) != nullptr || detail::IsExifPhotoField(name); }

std::string ExifTextTagNames() {
  std::string names;
  for (const TextTag& tag : kTextTags) names += (names.empty() ? "" : ", ") + std::string(tag.name);
  return names + ", " + detail::ExifPhotoFieldNames();
}

bool ReadExifText(const std::vector<std::uint8_t>& exif, const std::string& name, std::string& value) {
  const TextTag* tag = FindTag(name);
  // The exposure and GPS fields, formatted for a caption, are read through libexif.
  if (tag == nullptr) return detail::ReadExifPhotoField(exif, name, value);
  const std::size_t start = exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
  if (exif.size() < start + 8) return false;
  Reader reader{exif.data() + start, exif.size() - start, false};
  if (reader.tiff[0] == 'M' && reader.tiff[1] == 'M') reader.bigEndian = true;
  else if (reader.tiff[0] != 'I' || reader.tiff[1] != 'I') return false;
  if (reader.Get(2, 2) != 42) return false;
  std::uint64_t directory = reader.Get(4, 4);
  if (tag->where == Where::Exif) {
    std::size_t tiffStart = 0;
    bool bigEndian = false;
    if (!detail::FindExifDirectory(exif, directory, bigEndian, tiffStart)) return false;
  }
  return ReadEntry(reader, directory, tag->tag, value);
}

}  // namespace qel::codecs

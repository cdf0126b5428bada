// Exposure and GPS fields through libexif: the block is parsed as it stands (libexif's repairs of
// a block against the EXIF standard are turned off), and each value is checked for its type and
// count before its rationals are read.
#include "host/codecs/metadata/exif_photo_fields.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace qel::codecs::detail {
namespace {

enum class Field { FNumber, ExposureTime, FocalLength, Iso, Latitude, Longitude, Altitude };

struct Named {
  const char* name;
  Field field;
};

constexpr Named kFields[] = {
    {"FNumber", Field::FNumber},       {"ExposureTime", Field::ExposureTime}, {"FocalLength", Field::FocalLength},
    {"ISO", Field::Iso},               {"GPSLatitude", Field::Latitude},      {"GPSLongitude", Field::Longitude},
    {"GPSAltitude", Field::Altitude},
};

const Named* Find(const std::string& name) {
  for (const Named& named : kFields)
    if (name == named.name) return &named;
  return nullptr;
}

struct ExifDataReleaser {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// A number with at most one decimal, the ".0" of a whole one left out: 2.8, 8, 35, 4.5.
std::string OneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out;
}

class Block {
 public:
  explicit Block(ExifData* data) : data_(data), order_(exif_data_get_byte_order(data)) {}

  // The index-th rational of the tag in the directory, as a number; false when absent, not
  // rational, too short or with a zero denominator.
  bool Rational(ExifIfd ifd, ExifTag tag, unsigned index, double& value) const {
    const ExifEntry* entry = exif_content_get_entry(data_->ifd[ifd], tag);
    if (entry == nullptr || entry->format != EXIF_FORMAT_RATIONAL || entry->components <= index ||
        entry->data == nullptr || entry->size < (index + 1) * 8)
      return false;
    const ExifRational rational = exif_get_rational(entry->data + index * 8, order_);
    if (rational.denominator == 0) return false;
    value = static_cast<double>(rational.numerator) / rational.denominator;
    return true;
  }
  bool Short(ExifIfd ifd, ExifTag tag, unsigned& value) const {
    const ExifEntry* entry = exif_content_get_entry(data_->ifd[ifd], tag);
    if (entry == nullptr || entry->components == 0 || entry->data == nullptr) return false;
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) value = exif_get_short(entry->data, order_);
    else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) value = exif_get_long(entry->data, order_);
    else return false;
    return true;
  }
  // The first character of an ASCII tag, or of a BYTE tag's first value written as a digit.
  char First(ExifIfd ifd, ExifTag tag) const {
    const ExifEntry* entry = exif_content_get_entry(data_->ifd[ifd], tag);
    if (entry == nullptr || entry->data == nullptr || entry->size == 0) return '\0';
    if (entry->format == EXIF_FORMAT_ASCII) return static_cast<char>(entry->data[0]);
    if (entry->format == EXIF_FORMAT_BYTE) return static_cast<char>('0' + entry->data[0] % 10);
    return '\0';
  }

 private:
  ExifData* data_;
  ExifByteOrder order_;
};

// Degrees, minutes and seconds to a tenth: 48°51'29.5"N.
bool Coordinate(const Block& block, ExifTag tag, ExifTag referenceTag, double limit, std::string& value) {
  double degrees = 0, minutes = 0, seconds = 0;
  if (!block.Rational(EXIF_IFD_GPS, tag, 0, degrees)) return false;
  block.Rational(EXIF_IFD_GPS, tag, 1, minutes);
  block.Rational(EXIF_IFD_GPS, tag, 2, seconds);
  const double total = degrees + minutes / 60 + seconds / 3600;
  if (!(total >= 0 && total <= limit)) return false;
  // Whole tenths of a second, so that 59.96" becomes the next minute rather than 60.0".
  const long long tenths = std::llround(total * 36000);
  const long long wholeDegrees = tenths / 36000, wholeMinutes = tenths % 36000 / 600, secondTenths = tenths % 600;
  char text[64];
  std::snprintf(text, sizeof text, "%lld\u00B0%lld'%lld.%lld\"", wholeDegrees, wholeMinutes, secondTenths / 10,
                secondTenths % 10);
  value = text;
  const char reference = block.First(EXIF_IFD_GPS, referenceTag);
  if (reference == 'N' || reference == 'S' || reference == 'E' || reference == 'W') value += reference;
  return true;
}

bool Format(const Block& block, Field field, std::string& value) {
  double number = 0;
  switch (field) {
    case Field::FNumber:
      if (!block.Rational(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, 0, number) || number <= 0) return false;
      value = "f/" + OneDecimal(number);
      return true;
    case Field::ExposureTime: {
      if (!block.Rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, 0, number) || number <= 0) return false;
      // Times under a second that are a whole fraction as a camera shows them (1/250 s, 1/2 s),
      // others in seconds (0.8 s, 2 s, 1.3 s).
      const double reciprocal = 1 / number;
      const double whole = std::round(reciprocal);
      value = number < 1 && whole >= 2 && std::abs(reciprocal - whole) <= whole * 0.02
                  ? "1/" + std::to_string(static_cast<long long>(whole)) + " s"
                  : OneDecimal(number) + " s";
      return true;
    }
    case Field::FocalLength:
      if (!block.Rational(EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, 0, number) || number <= 0) return false;
      value = OneDecimal(number) + " mm";
      return true;
    case Field::Iso: {
      unsigned iso = 0;
      if (!block.Short(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, iso) || iso == 0) return false;
      value = "ISO " + std::to_string(iso);
      return true;
    }
    case Field::Latitude:
      return Coordinate(block, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE),
                        static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), 90, value);
    case Field::Longitude:
      return Coordinate(block, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE),
                        static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF), 180, value);
    case Field::Altitude: {
      if (!block.Rational(EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE), 0, number)) return false;
      const bool below = block.First(EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE_REF)) == '1';
      value = OneDecimal(number) + (below ? " m below sea level" : " m");
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsExifPhotoField(const std::string& name) { return Find(name) != nullptr; }

std::string ExifPhotoFieldNames() {
  std::string names;
  for (const Named& named : kFields) names += (names.empty() ? "" : ", ") + std::string(named.name);
  return names;
}

bool ReadExifPhotoField(const std::vector<std::uint8_t>& exif, const std::string& name, std::string& value) {
  const Named* named = Find(name);
  if (named == nullptr || exif.size() < 8) return false;
  // libexif reads a block that starts with "Exif\0\0".
  std::vector<std::uint8_t> prefixed;
  const bool hasPrefix = exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0;
  if (!hasPrefix) {
    prefixed.resize(6 + exif.size());
    std::memcpy(prefixed.data(), "Exif\0\0", 6);
    std::memcpy(prefixed.data() + 6, exif.data(), exif.size());
  }
  const std::vector<std::uint8_t>& block = hasPrefix ? exif : prefixed;
  if (block.size() > std::numeric_limits<unsigned int>::max()) return false;
  std::unique_ptr<ExifData, ExifDataReleaser> data(exif_data_new());
  if (!data) return false;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
  std::string formatted;
  if (!Format(Block(data.get()), named->field, formatted)) return false;
  value = std::move(formatted);
  return true;
}

}  // namespace qel::codecs::detail

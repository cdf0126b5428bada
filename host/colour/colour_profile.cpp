// Little CMS behind the colour-profile calls. Profiles are opened from memory and checked by the
// library, then here (device class, connection space, a table or matrix to convert with); a profile
// refused, or one whose colour space does not fit the pixels, gives an empty object and the caller
// reports it. Transforms use the intent the source profile's header asks for when it has one.
#include "host/colour/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

namespace qel::colour {
namespace {

struct ProfileHolder {
  cmsHPROFILE handle;
  ~ProfileHolder() {
    if (handle != nullptr) cmsCloseProfile(handle);
  }
};

std::vector<std::uint8_t> SaveProfile(cmsHPROFILE profile) {
  std::vector<std::uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile == nullptr || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return bytes;
  bytes.resize(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size) || size < 128) {
    bytes.clear();
    return bytes;
  }
  // The library stamps the time of making; a fixed date keeps every output of the same input the
  // same bytes. The profile ID (an MD5 of the rest, optional) is then left zero.
  static constexpr std::uint8_t kDate[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2026-01-01
  std::memcpy(bytes.data() + 24, kDate, sizeof kDate);
  std::memset(bytes.data() + 84, 0, 16);
  return bytes;
}

cmsHPROFILE MakeSrgbGreyProfile() {
  // IEC 61966-2-1's curve: a 2.4 power on an offset, with a linear toe.
  const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
  if (curve == nullptr) return nullptr;
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  if (profile == nullptr) return nullptr;
  if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
    cmsMLUsetASCII(description, "en", "US", "sRGB grey");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
  }
  return profile;
}

// Device classes whose profiles describe pixels and may be a transform's source; links, abstract
// and named-colour profiles may not.
bool IsSourceClass(cmsProfileClassSignature deviceClass) {
  return deviceClass == cmsSigInputClass || deviceClass == cmsSigDisplayClass || deviceClass == cmsSigOutputClass ||
         deviceClass == cmsSigColorSpaceClass;
}

// The intent a transform from the profile uses: the header's when the profile has the table (or
// the matrix and curves) for it, else relative colorimetric (the library then takes the first
// table); none (-1) when the profile has no way into the connection space at all. The header's
// value is checked before the library is asked, which indexes a table of four intents by it.
int UsableIntent(cmsHPROFILE profile) {
  if (!IsSourceClass(cmsGetDeviceClass(profile))) return -1;
  const cmsColorSpaceSignature pcs = cmsGetPCS(profile);
  if (pcs != cmsSigXYZData && pcs != cmsSigLabData) return -1;
  bool anyTable = cmsIsMatrixShaper(profile);
  for (cmsUInt32Number intent = INTENT_PERCEPTUAL; intent <= INTENT_SATURATION && !anyTable; ++intent)
    anyTable = cmsIsCLUT(profile, intent, LCMS_USED_AS_INPUT);
  if (!anyTable) return -1;
  const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile);
  if (intent <= INTENT_ABSOLUTE_COLORIMETRIC && cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT))
    return static_cast<int>(intent);
  return INTENT_RELATIVE_COLORIMETRIC;
}

cmsUInt32Number FormatterOf(SourcePixels pixels) {
  switch (pixels) {
    case SourcePixels::Grey8: return TYPE_GRAY_8;
    case SourcePixels::Grey16: return TYPE_GRAY_16;
    case SourcePixels::Cmyk8: return TYPE_CMYK_8;
    case SourcePixels::InvertedCmyk8: return TYPE_CMYK_8_REV;
  }
  return TYPE_GRAY_8;
}

}  // namespace

void Profile::Closer::operator()(void* handle) const { cmsCloseProfile(static_cast<cmsHPROFILE>(handle)); }

Profile Profile::Open(const std::vector<std::uint8_t>& bytes) {
  Profile profile;
  // The header alone is 128 bytes; the library checks the rest (tag table, sizes, offsets).
  if (bytes.size() < 132) return profile;
  cmsHPROFILE handle = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (handle != nullptr) profile.handle_.reset(handle);
  return profile;
}

ProfileSpace Profile::space() const {
  if (!handle_) return ProfileSpace::Other;
  switch (cmsGetColorSpace(static_cast<cmsHPROFILE>(handle_.get()))) {
    case cmsSigRgbData: return ProfileSpace::Rgb;
    case cmsSigGrayData: return ProfileSpace::Grey;
    case cmsSigCmykData: return ProfileSpace::Cmyk;
    default: return ProfileSpace::Other;
  }
}

void RowConverter::Deleter::operator()(void* transform) const {
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

RowConverter RowConverter::ToSrgb(const Profile& source, SourcePixels pixels) {
  RowConverter converter;
  const bool grey = pixels == SourcePixels::Grey8 || pixels == SourcePixels::Grey16;
  const ProfileSpace wanted = grey ? ProfileSpace::Grey : ProfileSpace::Cmyk;
  if (!source || source.space() != wanted) return converter;
  ProfileHolder srgb{cmsCreate_sRGBProfile()};
  if (srgb.handle == nullptr) return converter;
  auto* input = static_cast<cmsHPROFILE>(source.handle());
  const int usable = UsableIntent(input);
  if (usable < 0) return converter;
  const auto chosen = static_cast<cmsUInt32Number>(usable);
  converter.pixels_ = pixels;
  if (grey) {
    // Little CMS's optimised 8-bit grey transform strays by several levels near black; every grey
    // through the unoptimised pipeline makes an exact table instead (16-bit greys are reduced to
    // 8 bits only on the way out, so that dark tones of a linear profile keep their steps).
    const bool wide = pixels == SourcePixels::Grey16;
    cmsHTRANSFORM transform = cmsCreateTransform(input, wide ? TYPE_GRAY_16 : TYPE_GRAY_8, srgb.handle, TYPE_BGR_8,
                                                 chosen, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (transform == nullptr) return converter;
    const std::size_t count = wide ? 65536 : 256;
    std::vector<std::uint16_t> greys16(wide ? count : 0);
    std::uint8_t greys8[256];
    std::iota(greys16.begin(), greys16.end(), std::uint16_t{0});
    std::iota(std::begin(greys8), std::end(greys8), std::uint8_t{0});
    converter.greyTable_.resize(count * 3);
    cmsDoTransform(transform, wide ? static_cast<const void*>(greys16.data()) : greys8, converter.greyTable_.data(),
                   static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(transform);
    return converter;
  }
  // CMYK goes through Little CMS's precalculated table (17 points a channel: quick to make, within
  // a fraction of a dE of the full pipeline).
  cmsHTRANSFORM transform = cmsCreateTransform(input, FormatterOf(pixels), srgb.handle, TYPE_BGR_8, chosen, 0);
  if (transform == nullptr) return converter;
  converter.transform_.reset(transform);
  return converter;
}

void RowConverter::Convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count,
                           std::size_t outBytes) const {
  if (!greyTable_.empty() && pixels_ == SourcePixels::Grey16) {
    for (std::uint32_t x = 0; x < count; ++x) {
      std::uint16_t grey;
      std::memcpy(&grey, in + std::size_t{x} * 2, 2);
      std::memcpy(out + x * outBytes, &greyTable_[std::size_t{grey} * 3], 3);
    }
    return;
  }
  if (!greyTable_.empty()) {
    for (std::uint32_t x = 0; x < count; ++x) std::memcpy(out + x * outBytes, &greyTable_[in[x] * 3], 3);
    return;
  }
  if (!transform_ || count == 0) return;
  auto* transform = static_cast<cmsHTRANSFORM>(transform_.get());
  if (outBytes == 3) {
    cmsDoTransform(transform, in, out, count);
    return;
  }
  // Into packed BGR first, then spread over the wider pixels, whose last byte stays.
  scratch_.resize(std::size_t{count} * 3);
  cmsDoTransform(transform, in, scratch_.data(), count);
  for (std::uint32_t x = 0; x < count; ++x) std::memcpy(out + x * outBytes, scratch_.data() + x * 3, 3);
}

bool ConvertsToSrgb(const Profile& profile) {
  if (!profile || profile.space() != ProfileSpace::Rgb) return false;
  ProfileHolder srgb{cmsCreate_sRGBProfile()};
  if (srgb.handle == nullptr) return false;
  auto* input = static_cast<cmsHPROFILE>(profile.handle());
  const int usable = UsableIntent(input);
  if (usable < 0) return false;
  // Unoptimised: building the pipeline reads and checks the tags without precalculating tables.
  cmsHTRANSFORM transform = cmsCreateTransform(input, TYPE_RGB_8, srgb.handle, TYPE_RGB_8,
                                               static_cast<cmsUInt32Number>(usable), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (transform == nullptr && usable != INTENT_RELATIVE_COLORIMETRIC)
    transform = cmsCreateTransform(input, TYPE_RGB_8, srgb.handle, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                   cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (transform == nullptr) return false;
  cmsDeleteTransform(transform);
  return true;
}

void NaiveCmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::uint32_t count, bool inverted,
                    std::size_t outBytes) {
  for (std::uint32_t x = 0; x < count; ++x, cmyk += 4, bgr += outBytes) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Here each value is the lightness 255 - ink.
    bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

const std::vector<std::uint8_t>& SrgbProfileBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    ProfileHolder profile{cmsCreate_sRGBProfile()};
    return SaveProfile(profile.handle);
  }();
  return bytes;
}

const std::vector<std::uint8_t>& SrgbGreyProfileBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    ProfileHolder profile{MakeSrgbGreyProfile()};
    return SaveProfile(profile.handle);
  }();
  return bytes;
}

std::uint32_t SrgbColourIn(const std::vector<std::uint8_t>& profileBytes, std::uint32_t rgb) {
  rgb &= 0xFFFFFFu;
  const Profile target = Profile::Open(profileBytes);
  if (!target || target.space() != ProfileSpace::Rgb) return rgb;
  ProfileHolder srgb{cmsCreate_sRGBProfile()};
  if (srgb.handle == nullptr) return rgb;
  cmsHTRANSFORM transform = cmsCreateTransform(srgb.handle, TYPE_RGB_8, static_cast<cmsHPROFILE>(target.handle()),
                                               TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (transform == nullptr) return rgb;
  const std::uint8_t in[3] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb)};
  std::uint8_t out[3] = {};
  cmsDoTransform(transform, in, out, 1);
  cmsDeleteTransform(transform);
  return std::uint32_t{out[0]} << 16 | std::uint32_t{out[1]} << 8 | out[2];
}

}  // namespace qel::colour

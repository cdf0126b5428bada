// Colour fixtures made with Little CMS and libjpeg in the test: grey and CMYK profiles whose
// colours differ plainly from sRGB's (so a profile ignored is seen), files that embed them, and
// the colour difference (CIE dE 1976) between pixels as a colour-managed reader would see them.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/file_builders.h"
#include "tests/support/libjpeg_writer.h"
#include "tests/support/saved_profile.h"

namespace colourtest {

using Bytes = std::vector<std::uint8_t>;

using codec_test::SaveProfile;

// A grey profile with a linear tone curve: mid grey 128 is much lighter than sRGB's 128.
inline Bytes LinearGreyProfile() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  return SaveProfile(profile);
}

// An RGB profile with sRGB's primaries and a linear tone curve.
inline Bytes LinearRgbProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return SaveProfile(profile);
}

// CMYK to Lab: the ink formula into sRGB, then each channel squared, so that the profile's colours
// are far darker than what the plain formula gives.
inline int SampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* srgbToLab) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  const double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
  cmsUInt16Number rgb16[3];
  for (int i = 0; i < 3; ++i) rgb16[i] = static_cast<cmsUInt16Number>(std::lround(rgb[i] * rgb[i] * 65535.0));
  cmsDoTransform(static_cast<cmsHTRANSFORM>(srgbToLab), rgb16, out, 1);
  return TRUE;
}

inline Bytes SquaredCmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM srgbToLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, SampleCmyk, srgbToLab, 0);
  // Curves (here identities) around the table, as a v4 AToB table has them.
  cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(toLab, cmsAT_END, table);
  cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "squared CMYK");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsPipelineFree(toLab);
  cmsDeleteTransform(srgbToLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return SaveProfile(profile);
}

// Lab of 8-bit pixels (format an lcms TYPE_..._8) through the profile bytes (empty: sRGB).
inline std::vector<cmsCIELab> ToLab(const Bytes& profileBytes, cmsUInt32Number format, const std::uint8_t* pixels,
                                    std::size_t count) {
  cmsHPROFILE profile = profileBytes.empty()
                            ? cmsCreate_sRGBProfile()
                            : cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size()));
  if (profile == nullptr) throw std::runtime_error("the profile does not open");
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM transform = cmsCreateTransform(profile, format, lab, TYPE_Lab_DBL, cmsGetHeaderRenderingIntent(profile), 0);
  if (transform == nullptr) throw std::runtime_error("no transform from the profile");
  std::vector<cmsCIELab> out(count);
  cmsDoTransform(transform, pixels, out.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  cmsCloseProfile(lab);
  cmsCloseProfile(profile);
  return out;
}

// The largest dE 1976 between two lists of colours.
inline double LargestDifference(const std::vector<cmsCIELab>& a, const std::vector<cmsCIELab>& b) {
  double largest = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, cmsDeltaE(&a[i], &b[i]));
  return largest;
}

// The iCCP chunk's data for a PNG.
inline Bytes IccpChunk(const Bytes& profile) {
  Bytes data = {'I', 'C', 'C', 0, 0};
  const Bytes packed = codec_test::StoredZlib(profile);
  data.insert(data.end(), packed.begin(), packed.end());
  return data;
}

// A JPEG of CMYK samples as given (4 bytes a pixel); with adobe, the Adobe marker says they are
// inverted (255 = no ink) as Adobe's writers store them. The profile, if any, goes in APP2.
inline Bytes CmykJpeg(std::uint32_t width, std::uint32_t height, const Bytes& samples, bool adobe, const Bytes& profile) {
  return codec_test::LibjpegFile(width, height, 4, JCS_CMYK, samples, profile, [adobe](jpeg_compress_struct& info) {
    jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    info.write_Adobe_marker = adobe ? TRUE : FALSE;
  });
}

// Flat areas of distinct inks (8 x 8 pixels each, so JPEG's blocks hold one colour), ink values
// 0 = none, in a 4 x 2 grid of areas.
inline Bytes CmykAreas(std::uint32_t& width, std::uint32_t& height) {
  static const std::uint8_t kInks[8][4] = {{0, 0, 0, 0},     {255, 0, 0, 0},  {0, 255, 0, 0},   {0, 0, 255, 0},
                                           {0, 0, 0, 128},   {40, 120, 200, 30}, {200, 60, 10, 0}, {90, 90, 90, 200}};
  width = 32;
  height = 16;
  Bytes samples(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      std::memcpy(&samples[(std::size_t{y} * width + x) * 4], kInks[(y / 8) * 4 + x / 8], 4);
  return samples;
}

// CMYK samples as Adobe's writers store them: inverted, 255 = no ink.
inline Bytes AdobeInverted(Bytes samples) {
  for (std::uint8_t& sample : samples) sample = static_cast<std::uint8_t>(255 - sample);
  return samples;
}

}  // namespace colourtest

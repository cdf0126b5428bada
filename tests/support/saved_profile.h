// ICC profiles made with Little CMS in the tests, as the bytes a file embeds.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace codec_test {

// The profile's bytes; the profile is closed.
inline std::vector<std::uint8_t> SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace codec_test

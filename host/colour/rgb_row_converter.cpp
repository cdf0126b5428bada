// Little CMS transforms between two RGB profiles, built once and applied row by row.
#include "host/colour/rgb_row_converter.h"

#include <lcms2.h>

#include "host/colour/colour_profile.h"

namespace qel::colour {

void RgbRowConverter::Deleter::operator()(void* transform) const {
  if (transform != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

RgbRowConverter RgbRowConverter::Between(const std::vector<std::uint8_t>& source,
                                         const std::vector<std::uint8_t>& target, bool alpha) {
  RgbRowConverter converter;
  const Profile to = Profile::Open(target);
  if (!to || to.space() != ProfileSpace::Rgb) return converter;
  const Profile from = source.empty() ? Profile::Open(SrgbProfileBytes()) : Profile::Open(source);
  if (!from || from.space() != ProfileSpace::Rgb) return converter;
  const cmsUInt32Number format = alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
  // The transform keeps what it needs of both profiles; they may close after it is made.
  converter.transform_.reset(cmsCreateTransform(static_cast<cmsHPROFILE>(from.handle()), format,
                                                static_cast<cmsHPROFILE>(to.handle()), format,
                                                INTENT_RELATIVE_COLORIMETRIC, alpha ? cmsFLAGS_COPY_ALPHA : 0));
  return converter;
}

void RgbRowConverter::Convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_.get()), in, out, count);
}

}  // namespace qel::colour

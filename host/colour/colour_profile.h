// ICC colour profiles through Little CMS: checking an embedded profile, converting decoded grey and
// CMYK rows into sRGB through it, the sRGB profiles that tag converted pixels, and an sRGB colour
// expressed in an RGB profile. Nothing here throws or crashes on a hostile profile: it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel::colour {

// The colour space a profile describes (its data colour space), as far as decoding cares.
enum class ProfileSpace { Rgb, Grey, Cmyk, Other };

// The pixels a row conversion reads.
enum class SourcePixels {
  Grey8,          // one byte per pixel
  Grey16,         // two bytes per pixel, in the machine's byte order: converted at 16 bits, then reduced
  Cmyk8,          // four bytes per pixel, 0 = no ink
  InvertedCmyk8,  // four bytes per pixel, 255 = no ink (Adobe's JPEG convention)
};

// An opened profile; empty when Little CMS refused the bytes.
class Profile {
 public:
  static Profile Open(const std::vector<std::uint8_t>& bytes);
  explicit operator bool() const { return handle_ != nullptr; }
  ProfileSpace space() const;
  void* handle() const { return handle_.get(); }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Closer> handle_;
};

// Converts rows of grey or CMYK pixels into 8-bit sRGB, blue-green-red, through a source profile
// (or, for CMYK without one, through the plain ink formula). Empty when the profile does not fit.
class RowConverter {
 public:
  static RowConverter ToSrgb(const Profile& source, SourcePixels pixels);
  explicit operator bool() const { return transform_ != nullptr || !greyTable_.empty(); }
  // count pixels from in to out, outBytes apart (3 for BGR, 4 for BGRA; a fourth byte is left alone).
  void Convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count, std::size_t outBytes) const;

 private:
  struct Deleter {
    void operator()(void* transform) const;
  };
  std::unique_ptr<void, Deleter> transform_;  // CMYK
  std::vector<std::uint8_t> greyTable_;       // grey: the BGR of each of the 256 (or 65536) greys
  SourcePixels pixels_ = SourcePixels::Grey8;
  mutable std::vector<std::uint8_t> scratch_;
};

// Whether an RGB profile can take its pixels into sRGB: Little CMS reads the tags it needs (a
// profile with tags out of bounds, or without its colorants and curves, cannot).
bool ConvertsToSrgb(const Profile& profile);

// The CMYK to BGR formula used when a file carries no profile: each channel's lightness times the key's.
void NaiveCmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::uint32_t count, bool inverted,
                    std::size_t outBytes = 3);

// The profile written with pixels that were converted into sRGB: Little CMS's sRGB profile.
const std::vector<std::uint8_t>& SrgbProfileBytes();
// A grey profile with sRGB's tone curve and white: the one for grey pixels written from sRGB greys.
const std::vector<std::uint8_t>& SrgbGreyProfileBytes();

// The sRGB colour 0xRRGGBB expressed in the RGB profile (relative colorimetric); the colour itself
// when the profile is not an RGB one Little CMS accepts.
std::uint32_t SrgbColourIn(const std::vector<std::uint8_t>& profile, std::uint32_t rgb);

}  // namespace qel::colour

// 8-bit RGB rows taken from one RGB profile into another through Little CMS (relative
// colorimetric): a watermark image in sRGB, or in its own profile, expressed in a page's profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel::colour {

class RgbRowConverter {
 public:
  // From source (sRGB when empty) into target, for blue-green-red rows, or blue-green-red-alpha
  // ones whose alpha is carried over. Empty when either profile is refused or is not an RGB one.
  static RgbRowConverter Between(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& target,
                                 bool alpha);
  explicit operator bool() const { return transform_ != nullptr; }
  // count pixels from in to out (which may be in).
  void Convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const;

 private:
  struct Deleter {
    void operator()(void* transform) const;
  };
  std::unique_ptr<void, Deleter> transform_;
};

}  // namespace qel::colour

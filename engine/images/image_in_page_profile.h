// The watermark image as an RGB page with a profile of its own holds colours: the image's pixels
// (sRGB, or in the image's own embedded profile) converted into the page's profile, written once
// per distinct profile to a temporary file that the plug-in is given in the image's place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

class ImageInPageProfile {
 public:
  explicit ImageInPageProfile(std::string imagePath) : imagePath_(std::move(imagePath)) {}
  ~ImageInPageProfile();
  ImageInPageProfile(const ImageInPageProfile&) = delete;
  ImageInPageProfile& operator=(const ImageInPageProfile&) = delete;

  // The file to draw on a page with this metadata: the converted copy, or the image itself where
  // nothing changes (a page without a profile of its own, which is sRGB, and an image without one)
  // or the conversion cannot be made (the image or a profile refused: the colours stay as stored).
  const std::string& FileFor(const codecs::ImageMetadata& page);

 private:
  void Decode();  // once; image_ stays empty when the image cannot be read
  // The converted copy, written and held open; path is then its name for this process.
  bool Convert(const std::vector<std::uint8_t>& profile, std::string& path);
  void Forget();  // closes every copy

  std::string imagePath_;
  std::vector<int> descriptors_;  // the copies, unlinked, open for reading
  std::shared_ptr<const codecs::DecodedImage> kept_;
  const codecs::DecodedImage* image_ = &empty_;  // kept_'s image, or empty_ when it cannot be read
  codecs::DecodedImage empty_;
  bool decoded_ = false;
  std::map<std::vector<std::uint8_t>, std::string> files_;  // page profile -> converted copy
};

}  // namespace qel::engine

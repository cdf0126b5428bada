// Converted copies of the watermark image, one per page profile met, held open as unlinked files.
// The copy is a PNG without metadata: the plug-in reads only its pixels.
#include "engine/images/image_in_page_profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "engine/images/mark_image_cache.h"
#include "host/codecs/common/image_encoders.h"
#include "host/colour/colour_profile.h"
#include "host/colour/rgb_row_converter.h"

namespace qel::engine {
namespace {

// More distinct profiles than this in one run start the set of copies again.
constexpr std::size_t kMostCopies = 32;

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

ImageInPageProfile::~ImageInPageProfile() { Forget(); }

void ImageInPageProfile::Forget() {
  for (const int descriptor : descriptors_) close(descriptor);
  descriptors_.clear();
  files_.clear();
}

const std::string& ImageInPageProfile::FileFor(const codecs::ImageMetadata& page) {
  const bool ownProfile = !page.icc.empty() && !page.convertedToSrgb &&
                          (page.storedColour == codecs::StoredColour::Rgb ||
                           page.storedColour == codecs::StoredColour::Palette);
  if (imagePath_.empty()) return imagePath_;
  if (!ownProfile) {
    // A page without a profile of its own is sRGB: only an image in a profile of its own changes.
    Decode();
    const bool imageProfile = !image_->metadata.icc.empty() && !image_->metadata.convertedToSrgb;
    if (!imageProfile) return imagePath_;
  }
  const std::vector<std::uint8_t>& target = ownProfile ? page.icc : colour::SrgbProfileBytes();
  if (const auto found = files_.find(target); found != files_.end()) return found->second;
  if (files_.size() >= kMostCopies) Forget();
  std::string path;
  if (!Convert(target, path)) path = imagePath_;
  return files_.emplace(target, path).first->second;
}

void ImageInPageProfile::Decode() {
  if (decoded_) return;
  decoded_ = true;
  DecodeMarkImage(imagePath_, kept_);  // with the image's own profile
  if (kept_) image_ = kept_.get();
}

bool ImageInPageProfile::Convert(const std::vector<std::uint8_t>& profile, std::string& path) {
  Decode();
  if (image_->pixels.empty()) return false;
  // Grey and CMYK images were converted into sRGB on reading and carry sRGB's profile then.
  const bool alpha = image_->layout == codecs::PixelLayout::Bgra32;
  const colour::RgbRowConverter converter = colour::RgbRowConverter::Between(image_->metadata.icc, profile, alpha);
  if (!converter) return false;
  const std::size_t rowBytes = std::size_t{image_->width} * (alpha ? 4 : 3);
  std::vector<std::uint8_t> rows(rowBytes * image_->height);
  for (std::uint32_t y = 0; y < image_->height; ++y)
    converter.Convert(image_->pixels.data() + std::size_t{y} * image_->stride, rows.data() + y * rowBytes, image_->width);
  codecs::EncodeOptions encode;
  encode.format = codecs::FileFormat::Png;
  encode.pngCompressionLevel = 1;
  encode.threads = 1;
  const codecs::ImageView view{rows.data(), image_->width, image_->height, rowBytes, image_->layout};
  // Written under a unique name, opened, and unlinked at once: the open descriptor keeps the copy
  // for this process (and forked workers) by its /proc name, and nothing is left behind however
  // the process ends.
  std::string name = TemporaryFolder() + "/qel-image-XXXXXX";
  const int made = mkstemp(name.data());
  if (made < 0) return false;
  close(made);
  const bool written = codecs::EncodeToPath(view, nullptr, encode, name) == codecs::EncodeStatus::Ok;
  const int descriptor = written ? open(name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  unlink(name.c_str());
  if (descriptor < 0) return false;
  descriptors_.push_back(descriptor);
  path = "/proc/self/fd/" + std::to_string(descriptor);
  return true;
}

}  // namespace qel::engine

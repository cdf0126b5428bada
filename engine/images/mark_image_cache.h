// The watermark image decoded once for the process: the check of --image and the colour copies of
// the image for pages with a profile of their own share one decode, made again only when the file
// changes. Large images are not kept, so that they hold no memory between their uses.
#pragma once

#include <memory>
#include <string>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// The image at path decoded with its metadata (variant as DecodeOptions::variant says). The status
// is that of the pixels, as a decode without metadata gives it; image is null unless the decode
// with metadata worked.
codecs::DecodeStatus DecodeMarkImage(const std::string& path, std::shared_ptr<const codecs::DecodedImage>& image,
                                     std::string* variant = nullptr);

// Forgets the kept images.
void ForgetMarkImages();

}  // namespace qel::engine

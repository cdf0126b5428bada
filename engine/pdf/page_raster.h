// A PDF's pages rendered to pixels with Poppler (libpoppler-cpp), for --flatten: each page as a
// reader shows it (its CropBox, its /Rotate) at a resolution, as 24-bit BGR rows.
#pragma once

#include <memory>
#include <string>

#include "host/codecs/common/image_codecs.h"

namespace poppler {
class document;
}

namespace qel::engine::pdf {

class PageRasterizer {
 public:
  PageRasterizer();
  ~PageRasterizer();
  PageRasterizer(const PageRasterizer&) = delete;
  PageRasterizer& operator=(const PageRasterizer&) = delete;

  // Opens the document (with its password when it has one). False with a message.
  bool Open(const std::string& path, const std::string& password, std::string& error);
  int pages() const;
  // Page index (from 0) as seen, in points.
  bool PageSize(int index, double& width, double& height) const;
  // Renders page index at dpi into a Bgr24 image (its resolution set). False with a message.
  bool Render(int index, double dpi, codecs::DecodedImage& image, std::string& error) const;

 private:
  std::unique_ptr<poppler::document> document_;
};

}  // namespace qel::engine::pdf

// A PDF made of page images, for --flatten: each page one image XObject (JPEG for photographic
// pages, Flate for pages of few colours) filling a page of the original's visible size. The encoded
// images wait in a temporary spool file and are read back as the writer asks for them, so that a
// long document holds about one page in memory, not all of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/image_encoders.h"

namespace qel::engine::pdf {

class ImagePagesDocument {
 public:
  ImagePagesDocument();
  ~ImagePagesDocument();
  ImagePagesDocument(const ImagePagesDocument&) = delete;
  ImagePagesDocument& operator=(const ImagePagesDocument&) = delete;

  // Adds a page of width x height points showing rows (Bgr24). False with a message.
  bool AddPage(const codecs::ImageView& rows, double width, double height, int jpegQuality, std::string& error);
  // Writes the document to output ("-": standard output). False with a message; nothing is left then.
  bool Write(const std::string& output, bool overwrite, bool sync, std::string& error);

 private:
  struct Entry {
    std::uint32_t columns = 0, rows = 0;
    double width = 0, height = 0;
    long offset = 0;
    std::size_t length = 0;
    bool jpeg = false;
  };
  class SpoolReader;
  std::FILE* spool_ = nullptr;
  std::vector<Entry> pages_;
};

}  // namespace qel::engine::pdf

// The image mark as one PDF image XObject for the whole document: its colour samples and, when it
// has alpha, a soft mask (/SMask), both Flate-compressed (an upright RGB or grey JPEG goes in as its
// own DCT bytes); every page refers to the same object.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qel::engine::pdf {

struct ImageXObject {
  QPDFObjectHandle object;
  double width = 0, height = 0;  // its size in points at the image's own resolution (72 dpi unless it says)
};

// Decodes the image file and adds it to pdf. False with a message naming the file.
bool MakeImageXObject(QPDF& pdf, const std::string& path, ImageXObject& image, std::string& error);

}  // namespace qel::engine::pdf

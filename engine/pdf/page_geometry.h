// A PDF page as a reader shows it: the visible box (the CropBox cut to the MediaBox, else the
// MediaBox) turned by /Rotate, and the matrix from that upright view into the page's own space,
// so that a mark placed in what the reader sees lands upright and where it was meant to.
#pragma once

#include <array>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace qel::engine::pdf {

// A PDF matrix [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;

Matrix Multiply(const Matrix& first, const Matrix& then);  // first applied, then `then`
Matrix Translation(double x, double y);
Matrix Rotation(double degreesCounterClockwise);
Matrix Scaling(double x, double y);

struct VisiblePage {
  double width = 0;   // as the reader sees it, in points
  double height = 0;
  int rotate = 0;     // 0, 90, 180 or 270, clockwise as shown
  double left = 0, bottom = 0, right = 0, top = 0;  // the visible box in the page's own space
  // From the reader's view (origin at the bottom left of what is seen, y up) to the page's space.
  Matrix toPage{1, 0, 0, 1, 0, 0};
};

// Reads the page's boxes and rotation (inherited ones too). A box that is missing or malformed falls
// back to the MediaBox, and that to US Letter; /Rotate is taken modulo 360 in steps of 90.
VisiblePage VisiblePageOf(QPDFPageObjectHelper& page);

}  // namespace qel::engine::pdf

// The turned image watermark: its centre placed by its turned box, then the world transform moved
// there and turned, and the image drawn about the origin under the high-quality bicubic mode. A
// tiled image is turned once into a transparent tile that is copied whole pixel by whole pixel.
#include "draw/DrawTurnedImage.h"

#include <cmath>
#include <new>
#include <vector>

#include "draw/GdiplusOwners.h"
#include "draw/PlaceMark.h"

namespace turned_image {

namespace {

// The centre is kept on a grid of 1/128 pixel: the world transform holds single-precision floats,
// and on that grid the band's whole-row translation composes with it exactly for pages of up to
// 2^17 rows, so that every band samples the image at the same points.
double OnGrid(double value) { return std::nearbyint(value * 128.0) / 128.0; }

// Puts the context's world transform and interpolation mode back when it goes out of scope.
class SavedDrawingState {
 public:
  explicit SavedDrawingState(GpGraphics* graphics) : graphics_(graphics) {
    status_ = GdipCreateMatrix(saved_.receive());
    if (status_ == Ok) status_ = GdipGetWorldTransform(graphics_, saved_.get());
    if (status_ == Ok) status_ = GdipGetInterpolationMode(graphics_, &mode_);
  }
  ~SavedDrawingState() {
    if (status_ != Ok) return;
    GdipSetWorldTransform(graphics_, saved_.get());
    GdipSetInterpolationMode(graphics_, mode_);
  }
  SavedDrawingState(const SavedDrawingState&) = delete;
  SavedDrawingState& operator=(const SavedDrawingState&) = delete;
  Status status() const { return status_; }

 private:
  GpGraphics* graphics_;
  OwnedMatrix saved_;
  InterpolationMode mode_ = InterpolationModeDefault;
  Status status_ = GenericError;
};

// The image drawn with its centre at (centreX, centreY) of the context, turned by degrees.
Status DrawAbout(GpGraphics* graphics, GpBitmap* image, double width, double height, GpImageAttributes* attributes,
                 double degrees, double centreX, double centreY) {
  GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
  Status status = GdipTranslateWorldTransform(graphics, static_cast<REAL>(centreX), static_cast<REAL>(centreY),
                                              MatrixOrderPrepend);
  if (status == Ok) status = GdipRotateWorldTransform(graphics, static_cast<REAL>(degrees), MatrixOrderPrepend);
  if (status != Ok) return status;
  const auto w = static_cast<REAL>(width), h = static_cast<REAL>(height);
  return GdipDrawImageRectRect(graphics, image, -w * 0.5f, -h * 0.5f, w, h, 0, 0, w, h, UnitPixel, attributes,
                               nullptr, nullptr);
}

// The turned image in a transparent tile, copied onto the turned lattice of the placement.
Status DrawTiles(GpGraphics* graphics, GpBitmap* image, double width, double height, GpImageAttributes* attributes,
                 const WatermarkPlacement& placement, double degrees, float pageWidth, float pageHeight) {
  const Box box = TurnedBox(width, height, degrees);
  const double tileLimit = 1 << 15;
  if (!(box.width < tileLimit && box.height < tileLimit)) return Ok;
  // Two pixels either side hold the filter's reach beyond the turned corners.
  const INT tileWidth = static_cast<INT>(std::ceil(box.width)) + 4;
  const INT tileHeight = static_cast<INT>(std::ceil(box.height)) + 4;
  OwnedBitmap tile;
  Status status = GdipCreateBitmapFromScan0(tileWidth, tileHeight, 0, PixelFormat32bppARGB, nullptr, tile.receive());
  if (status != Ok) return status;
  const place_mark::Point anchor{tileWidth * 0.5, tileHeight * 0.5};
  {
    OwnedGraphics tileGraphics;
    status = GdipGetImageGraphicsContext(tile.get(), tileGraphics.receive());
    if (status != Ok) return status;
    // The opacity is applied when the tile is copied, once.
    status = DrawAbout(tileGraphics.get(), image, width, height, nullptr, degrees, anchor.x, anchor.y);
    if (status != Ok) return status;
  }
  std::vector<place_mark::Corner> corners;
  try {
    corners = place_mark::TileCorners(placement, pageWidth, pageHeight, width + placement.tileGapX,
                                      height + placement.tileGapY, degrees, tileWidth, tileHeight, anchor);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  const auto w = static_cast<REAL>(tileWidth), h = static_cast<REAL>(tileHeight);
  for (const place_mark::Corner& corner : corners) {
    status = GdipDrawImageRectRect(graphics, tile.get(), static_cast<REAL>(corner.x), static_cast<REAL>(corner.y), w,
                                   h, 0, 0, w, h, UnitPixel, attributes, nullptr, nullptr);
    if (status != Ok) return status;
  }
  return Ok;
}

}  // namespace

double TurnOf(const WatermarkPlacement& placement) {
  const double turn = std::fmod(placement.imageAngle, 360.0);
  return std::isfinite(turn) ? turn + 0.0 : 0.0;  // + 0.0: no negative zero
}

Box TurnedBox(double width, double height, double degrees) {
  const double turn = std::fmod(degrees, 360.0);
  double sine = 0, cosine = 1;
  if (std::fmod(turn, 90.0) == 0) {
    const bool quarter = std::fmod(turn, 180.0) != 0;
    sine = quarter ? 1 : 0;
    cosine = quarter ? 0 : 1;
  } else {
    const double radians = turn * 3.14159265358979323846 / 180.0;
    sine = std::fabs(std::sin(radians));
    cosine = std::fabs(std::cos(radians));
  }
  return {width * cosine + height * sine, width * sine + height * cosine};
}

bool DrawTurnedImage(GpGraphics* graphics, GpBitmap* image, double width, double height,
                     GpImageAttributes* attributes, const WatermarkPlacement& placement, double degrees,
                     float pageWidth, float pageHeight) {
  const SavedDrawingState saved(graphics);
  if (saved.status() != Ok) return false;
  if (placement.tile) {
    return DrawTiles(graphics, image, width, height, attributes, placement, degrees, pageWidth, pageHeight) == Ok;
  }
  // The turned box goes where the placement puts a box of its size; the image turns about its middle.
  const Box box = TurnedBox(width, height, degrees);
  const place_mark::Point corner = place_mark::PlacedCorner(placement, pageWidth, pageHeight, box.width, box.height);
  return DrawAbout(graphics, image, width, height, attributes, degrees, OnGrid(corner.x + box.width * 0.5),
                   OnGrid(corner.y + box.height * 0.5)) == Ok;
}

}  // namespace turned_image

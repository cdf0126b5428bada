// DrawImageWatermark: makes a GDI+ image from the script's watermark bitmap (or decodes the image
// file the settings name), then draws it unscaled and centred on the page through a colour matrix
// that multiplies its alpha by the settings' alpha. Once there is an image to draw, every failed
// step reaches the caller.
#include "draw/DrawImageWatermark.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "draw/AlphaScalingAttributes.h"
#include "draw/DrawTurnedImage.h"
#include "draw/GdiplusOwners.h"
#include "draw/OffPageLog.h"
#include "draw/PlaceMark.h"
#include "draw/LockedRows.h"
#include "host/win/kernel.h"
#include "host/pixels/row_conversion.h"
#include "include/BitsPerPixel.h"

namespace {

// Watermark bitmaps with alpha become 32-bit ARGB images that keep it; every other format is drawn
// from 24-bit rows.
bool KeepsAlpha(ImageFormat format) { return qel::pixels::HasAlpha(format); }

// One row of width pixels of the watermark bitmap into one row of the GDI+ image, converted by the
// bitmap library's row converter: 3 * width bytes for a 24-bit image, 4 * width for a 32-bit ARGB
// one, never more.
void CopyWatermarkRow(const unsigned char* from, ImageFormat format, const qel_palette* palette, unsigned int width,
                      std::uint8_t* to) {
  qel::pixels::ConvertRow(from, format, palette, to, KeepsAlpha(format) ? Bgra32 : Bgr24, width);
}

// Makes the image from the watermark bitmap. Leaves image empty when the bitmap has nothing to
// show; false when GDI+ could not make or fill the image, whatever its status.
bool ImageFromWatermarkBitmap(const BitmapBuffer* watermarkImage, OwnedBitmap& image) {
  const ImageFormat format = watermarkImage->format;
  // A format of unknown layout has no pixels to show.
  if (BitsPerPixel(format) == 0) return true;
  // An empty bitmap has nothing to show either; its rows cannot be locked.
  if (watermarkImage->width == 0 || watermarkImage->height == 0) return true;
  if (watermarkImage->width > INT_MAX || watermarkImage->height > INT_MAX) return true;

  // The rows cannot be had: the bitmap library's sign of lack of memory.
  const ReadRows rows(watermarkImage, 0, watermarkImage->height);
  if (!rows) return false;

  const PixelFormat imageFormat = KeepsAlpha(format) ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  const INT width = static_cast<INT>(watermarkImage->width);
  const INT height = static_cast<INT>(watermarkImage->height);
  OwnedBitmap made;
  const Status created = GdipCreateBitmapFromScan0(width, height, 0, imageFormat, nullptr, made.receive());
  if (created != Ok || !made) return false;

  bool bottomUp = false;
  {
    BitmapBits bits;
    // No valid lock: no row is copied and nothing is drawn.
    const Status locked = bits.Lock(made.get(), Rect{0, 0, width, height}, ImageLockModeRead, imageFormat);
    if (locked != Ok) return false;
    const BitmapData& lock = bits.data();
    for (UINT r = 0; r < lock.Height; ++r) {
      CopyWatermarkRow(rows.get() + static_cast<std::size_t>(r) * watermarkImage->stride, format,
                       watermarkImage->palette(), lock.Width,
                       static_cast<std::uint8_t*>(lock.Scan0) + static_cast<std::ptrdiff_t>(r) * lock.Stride);
    }
    bottomUp = lock.Stride < 0;
  }
  if (bottomUp) GdipImageRotateFlip(made.get(), RotateNoneFlipY);
  image = std::move(made);
  return true;
}

// The image from the file that imagePath names. Leaves image empty when there is none or it is no
// image; false when it could not be loaded for lack of memory. Whether a file that GDI+ refuses is
// no image or could not be read this time is told by the page's other bands.
bool ImageFromFile(const WatermarkSettings* settings, OwnedBitmap& image) {
  if (settings->imagePath.empty()) return true;
  if (!PathFileExistsW(settings->imagePath.c_str())) return true;
  return GdipCreateBitmapFromFile(settings->imagePath.c_str(), image.receive()) != OutOfMemory;
}

// The image resampled to the size the placement asks for (a factor, or a share of the page's width
// for its box at the image's angle, the height in proportion), with the high-quality filter, into a
// new 32-bit image that keeps the transparency. Leaves image as it is when the size is that of the
// image or when nothing can be made (a size under one pixel); false when a step fails.
bool ScaledImage(const WatermarkPlacement& placement, float pageWidth, OwnedBitmap& image, RectF& bounds) {
  if (!placement.scalesImage() || !(bounds.Width > 0) || !(bounds.Height > 0)) return true;
  const double boxWidth = turned_image::TurnedBox(bounds.Width, bounds.Height, turned_image::TurnOf(placement)).width;
  const double factor = placement.imageScale > 0 ? placement.imageScale
                                                 : placement.imageWidthShare * pageWidth / boxWidth;
  const double width = std::floor(bounds.Width * factor + 0.5);
  const double height = std::floor(bounds.Height * factor + 0.5);
  if (width == bounds.Width && height == bounds.Height) return true;
  if (!(width >= 1 && height >= 1 && width <= 65535 && height <= 65535)) return true;
  OwnedBitmap scaled;
  Status status = GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0,
                                            PixelFormat32bppARGB, nullptr, scaled.receive());
  if (status != Ok) return false;
  {
    OwnedGraphics graphics;
    status = GdipGetImageGraphicsContext(scaled.get(), graphics.receive());
    if (status != Ok) return false;
    GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic);
    status = GdipDrawImageRectRect(graphics.get(), image.get(), 0, 0, static_cast<REAL>(width),
                                   static_cast<REAL>(height), 0, 0, bounds.Width, bounds.Height, UnitPixel, nullptr,
                                   nullptr, nullptr);
    if (status != Ok) return false;
  }
  image = std::move(scaled);
  bounds = RectF{0, 0, static_cast<REAL>(width), static_cast<REAL>(height)};
  return true;
}

}  // namespace

bool DrawImageWatermark(const BitmapBuffer* watermarkImage, const WatermarkSettings* settings, GpGraphics* graphics,
                        float pageWidth, float pageHeight, SameOnEveryBand& bands) {
  // A watermark bitmap takes precedence: the image path is then not looked at.
  OwnedBitmap image;
  const bool made = watermarkImage != nullptr ? ImageFromWatermarkBitmap(watermarkImage, image)
                                              : ImageFromFile(settings, image);
  // Every band of the page has the image, or none has: a band that could not make an image that
  // another band made fails the render.
  if (!made || !bands.Record(static_cast<bool>(image))) return false;
  if (!image) return true;

  RectF bounds{0, 0, 0, 0};
  Unit unit = UnitPixel;
  GdipGetImageBounds(image.get(), &bounds, &unit);
  const WatermarkPlacement& placement = settings->placement;
  if (!ScaledImage(placement, pageWidth, image, bounds)) return false;

  // Red, green and blue kept, alpha multiplied by the settings' alpha.
  OwnedImageAttributes attributes;
  const Status attributesMade = AlphaScalingAttributes(settings->alpha, attributes.receive());
  // Without the attributes the image would be drawn opaque: the band fails instead.
  if (attributesMade != Ok || !attributes) return false;

  // A turned image goes by the box of its turned corners.
  if (const double turn = turned_image::TurnOf(placement); turn != 0) {
    return turned_image::DrawTurnedImage(graphics, image.get(), bounds.Width, bounds.Height, attributes.get(),
                                         placement, turn, pageWidth, pageHeight);
  }

  if (placement.tile) {
    const auto width = static_cast<int>(bounds.Width);
    const auto height = static_cast<int>(bounds.Height);
    std::vector<place_mark::Corner> corners;
    try {
      corners = place_mark::TileCorners(placement, pageWidth, pageHeight, bounds.Width + placement.tileGapX,
                                        bounds.Height + placement.tileGapY, settings->angle, width, height,
                                        {bounds.Width * 0.5, bounds.Height * 0.5});
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (corners.empty())
      place_mark::LogOffPage(place_mark::OffPageMark::Image, pageWidth * 0.5 + placement.offsetX - bounds.Width * 0.5,
                             pageHeight * 0.5 + placement.offsetY - bounds.Height * 0.5, bounds.Width, bounds.Height,
                             pageWidth, pageHeight);
    for (const place_mark::Corner& corner : corners) {
      if (GdipDrawImageRectRect(graphics, image.get(), static_cast<REAL>(corner.x), static_cast<REAL>(corner.y),
                                bounds.Width, bounds.Height, 0, 0, bounds.Width, bounds.Height, UnitPixel,
                                attributes.get(), nullptr, nullptr) != Ok)
        return false;
    }
    return true;
  }

  // Where the placement puts it (centred on the page without one), not snapped to whole pixels.
  const place_mark::Point corner = place_mark::PlacedCorner(placement, pageWidth, pageHeight, bounds.Width, bounds.Height);
  if (!place_mark::MeetsPage(corner.x, corner.y, bounds.Width, bounds.Height, pageWidth, pageHeight)) {
    place_mark::LogOffPage(place_mark::OffPageMark::Image, corner.x, corner.y, bounds.Width, bounds.Height, pageWidth, pageHeight);
    return true;
  }
  const auto x = static_cast<REAL>(corner.x);
  const auto y = static_cast<REAL>(corner.y);
  return GdipDrawImageRectRect(graphics, image.get(), x, y, bounds.Width, bounds.Height, 0, 0, bounds.Width,
                               bounds.Height, UnitPixel, attributes.get(), nullptr, nullptr) == Ok;
}

// DrawWatermarkBand: opens a drawing context on the band, moves the page up by the band's top row,
// and has the image watermark and then the text watermark drawn in page coordinates. False when no
// context can be had, or when a watermark could not be drawn for lack of memory.
#include "render/DrawWatermarkBand.h"

#include "draw/DrawImageWatermark.h"
#include "draw/DrawTextWatermark.h"
#include "draw/GdiplusOwners.h"

bool DrawWatermarkBand(unsigned int bandTop, const WatermarkSettings* settings, const BitmapBuffer* source,
                       const BitmapBuffer* watermarkImage, GpBitmap* band) {
  OwnedGraphics graphics;
  GdipGetImageGraphicsContext(band, graphics.receive());
  if (!graphics) return false;

  // The band shows page rows from bandTop on: page row bandTop lands on the band's row 0.
  if (bandTop != 0) {
    GdipTranslateWorldTransform(graphics.get(), 0.0f, -static_cast<REAL>(bandTop), MatrixOrderPrepend);
  }

  const REAL pageWidth = static_cast<REAL>(source->width);
  const REAL pageHeight = static_cast<REAL>(source->height);

  // The image is drawn for every band, also without a watermark bitmap: it may come from a file.
  // A band that lacks part of its watermark for want of memory fails the render rather than pass
  // for finished.
  if (!DrawImageWatermark(watermarkImage, settings, graphics.get(), pageWidth, pageHeight)) return false;
  if (!settings->text.empty() &&
      !DrawTextWatermark(settings, graphics.get(), source->resolution, pageWidth, pageHeight)) {
    return false;
  }
  return true;
}

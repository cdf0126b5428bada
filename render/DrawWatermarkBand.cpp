// DrawWatermarkBand: opens a drawing context on the band, moves the page up by the band's top row
// (its row on the whole page when the source is a band of a larger page),
// and has the image watermark and then the text watermark drawn in page coordinates. False when no
// context can be had, or when a watermark could not be drawn.
#include "render/DrawWatermarkBand.h"

#include "draw/DrawImageWatermark.h"
#include "draw/DrawTextWatermark.h"
#include "draw/GdiplusOwners.h"

bool DrawWatermarkBand(unsigned int bandTop, const WatermarkSettings* settings, const BitmapBuffer* source,
                       const BitmapBuffer* watermarkImage, GpBitmap* band, WatermarkOnBands& bands) {
  OwnedGraphics graphics;
  GdipGetImageGraphicsContext(band, graphics.receive());
  if (!graphics) return false;

  // The band shows page rows from its top on: that page row lands on the band's row 0. A source
  // that is itself a band of a larger page starts at the page's row pageTop.
  const bool partOfPage = settings->pageWidth != 0;
  const unsigned int pageRow = (partOfPage ? settings->pageTop : 0) + bandTop;
  if (pageRow != 0) {
    GdipTranslateWorldTransform(graphics.get(), 0.0f, -static_cast<REAL>(pageRow), MatrixOrderPrepend);
  }

  const REAL pageWidth = static_cast<REAL>(partOfPage ? settings->pageWidth : source->width);
  const REAL pageHeight = static_cast<REAL>(partOfPage ? settings->pageHeight : source->height);

  // The image is drawn for every band, also without a watermark bitmap: it may come from a file.
  // A band that lacks part of its watermark fails the render rather than pass for finished.
  if (!DrawImageWatermark(watermarkImage, settings, graphics.get(), pageWidth, pageHeight, bands.image)) return false;
  if (settings->text.empty()) return true;
  const DrawOutcome text = DrawTextWatermark(settings, graphics.get(), source->resolution, pageWidth, pageHeight);
  return text != DrawOutcome::kNoMemory && bands.text.Record(text == DrawOutcome::kDrawn);
}

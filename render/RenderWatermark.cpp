// RenderWatermark: finds the tallest band that memory allows, then copies the page through GDI+ band
// bitmaps on which the watermark is drawn, straight into the destination when the whole page is one
// band and through a spool file otherwise. Every lock, the band, GDI+ and the spool are held by
// owners, so each way out (an exception included) gives them back.
#include "render/RenderWatermark.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "draw/GdiplusOwners.h"
#include "draw/LockedRows.h"
#include "host/win/kernel.h"
#include "include/BitsPerPixel.h"
#include "include/OutputStuff.h"
#include "render/DrawWatermarkBand.h"
#include "render/SpoolFile.h"

namespace {

constexpr const char* kNoMemory = "##err_no_memory##";
constexpr const char* kUnknown = "##err_unknown##";

// The band bitmap and its lock; the lock is released before the bitmap is disposed.
struct Band {
  OwnedBitmap bitmap;
  BitmapBits bits;

  Status Lock(unsigned int width, unsigned int rows) {
    return bits.Lock(bitmap.get(), Rect{0, 0, static_cast<INT>(width), static_cast<INT>(rows)}, ImageLockModeRead,
                     PixelFormat24bppRGB);
  }
  unsigned char* Row(unsigned int row) const {
    return static_cast<unsigned char*>(bits.data().Scan0) + static_cast<std::ptrdiff_t>(row) * bits.data().Stride;
  }
};

// One attempt of the band search at height rows: the band, its lock, a trial block of one band plus
// one row, and the destination's first rows. On success the band is locked and the destination
// rows are held; on failure nothing is left.
bool TryBandHeight(BitmapBuffer* destination, unsigned int width, unsigned int rows, Band& band,
                   WriteRows& destinationRows) {
  if (width > INT_MAX || rows > INT_MAX) return false;
  Band attempt;
  if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(rows), 0, PixelFormat24bppRGB, nullptr,
                                attempt.bitmap.receive()) != Ok) {
    return false;
  }
  if (attempt.Lock(width, rows) != Ok) return false;

  const INT stride = attempt.bits.data().Stride;
  const std::size_t strideBytes = stride < 0 ? 0 - static_cast<std::size_t>(stride) : static_cast<std::size_t>(stride);
  const std::size_t trialRows = std::size_t{attempt.bits.data().Height} + 1;
  HGLOBAL trial = strideBytes <= SIZE_MAX / trialRows ? GlobalAlloc(GPTR, trialRows * strideBytes) : nullptr;
  if (trial == nullptr) return false;
  GlobalFree(trial);

  WriteRows held(destination, 0, rows);
  if (!held) return false;
  band = std::move(attempt);
  destinationRows = std::move(held);
  return true;
}

// The full height first, then halves rounded up while they exceed 4 rows; 0 when none works.
unsigned int FindBandHeight(BitmapBuffer* destination, unsigned int width, unsigned int height, Band& band,
                            WriteRows& destinationRows) {
  unsigned int rows = height;
  for (bool first = true; rows > 0 && (first || rows > 4); first = false) {
    if (TryBandHeight(destination, width, rows, band, destinationRows)) return rows;
    rows = rows / 2 + rows % 2;
  }
  return 0;
}

// The page and what every band of it needs.
struct Page {
  const BitmapBuffer* source;
  const WatermarkSettings* settings;
  const BitmapBuffer* watermarkImage;
  std::size_t rowSize;
};

// Copies the band's rows of the source in, draws the watermark on the band and locks it again for
// the copy out. direct: the source rows are released once they are in the band.
bool DrawBand(const Page& page, ReadRows& sourceRows, unsigned int bandTop, unsigned int bandHeight, bool direct,
              Band& band) {
  for (unsigned int i = 0; i < bandHeight; ++i) {
    std::memcpy(band.Row(i), sourceRows.get() + (std::size_t{bandTop} + i) * page.source->stride, page.rowSize);
  }
  const bool bottomUp = band.bits.data().Stride < 0;
  band.bits.Unlock();
  if (direct) sourceRows.Unlock();
  if (bottomUp) GdipImageRotateFlip(band.bitmap.get(), RotateNoneFlipY);

  if (!DrawWatermarkBand(bandTop, page.settings, page.source, page.watermarkImage, band.bitmap.get())) return false;
  return band.Lock(page.source->width, bandHeight) == Ok;
}

// The whole page is one band: drawn, then copied straight into the destination rows.
bool RenderDirect(const Page& page, ReadRows& sourceRows, Band& band, WriteRows& destinationRows,
                  BitmapBuffer* destination) {
  if (!DrawBand(page, sourceRows, 0, page.source->height, true, band)) return false;
  for (unsigned int i = 0; i < band.bits.data().Height; ++i) {
    // Each row at its own place: a stride wider than the pixels keeps its padding.
    std::memcpy(destinationRows.get() + std::size_t{i} * destination->stride, band.Row(i), page.rowSize);
  }
  destinationRows.Unlock();
  return true;
}

// Band after band from the top, each appended to the spool; true when every row is in it.
bool RenderToSpool(const Page& page, ReadRows& sourceRows, Band& band, unsigned int bandHeight, SpoolFile& spool) {
  const unsigned int height = page.source->height;
  for (unsigned int bandTop = 0; bandTop < height; bandTop += bandHeight) {
    if (bandHeight > height - bandTop) bandHeight = height - bandTop;
    if (!DrawBand(page, sourceRows, bandTop, bandHeight, false, band)) return false;
    for (unsigned int i = 0; i < band.bits.data().Height; ++i) {
      if (std::fwrite(band.Row(i), page.rowSize, 1, spool.file) == 0) return false;
    }
  }
  return true;
}

// Reads the spool back from the start into the destination, one row at a time.
bool ReadSpoolBack(SpoolFile& spool, BitmapBuffer* destination, std::size_t rowSize) {
  if (std::fseek(spool.file, 0, SEEK_SET) != 0) return false;
  for (unsigned int r = 0; r < destination->height; ++r) {
    WriteRows row(destination, r, 1);
    if (!row) return false;
    if (std::fread(row.get(), rowSize, 1, spool.file) == 0) return false;
  }
  return true;
}

bool Render(BitmapBuffer* destination, const BitmapBuffer* source, const WatermarkSettings* settings,
            const BitmapBuffer* watermarkImage) {
  const unsigned int width = source->width;
  const unsigned int height = source->height;

  ReadRows sourceRows(source, 0, height);
  if (!sourceRows) {
    ReportError(kNoMemory);
    return false;
  }
  SpoolFile spool;
  bool direct = false;
  bool rendered = false;
  std::size_t rowSize = 0;
  {
    GdiplusSession gdiplus;
    if (!gdiplus.started()) {
      sourceRows.Unlock();
      ReportError(kUnknown);
      return false;
    }

    Band band;
    WriteRows destinationRows;
    const unsigned int bandHeight = FindBandHeight(destination, width, height, band, destinationRows);
    if (bandHeight == 0) {
      sourceRows.Unlock();
      ReportError(kNoMemory);
      return false;
    }

    rowSize = static_cast<std::size_t>(BitsPerPixel(source->format)) * band.bits.data().Width / 8;
    const Page page{source, settings, watermarkImage, rowSize};
    direct = bandHeight == height;
    if (direct) {
      rendered = RenderDirect(page, sourceRows, band, destinationRows, destination);
    } else {
      // Spooled: the destination is locked one row at a time from here on.
      destinationRows.Unlock();
      rendered = spool.Open() && RenderToSpool(page, sourceRows, band, bandHeight, spool);
    }
    // The source, the band, the destination rows and GDI+ go here, before the spool is read back.
    sourceRows.Unlock();
  }
  if (!direct) {
    rendered = rendered && ReadSpoolBack(spool, destination, rowSize);
    spool.Close();
  }
  if (!rendered) ReportError(kNoMemory);
  return rendered;
}

}  // namespace

bool RenderWatermark(BitmapBuffer* destination, const BitmapBuffer* source, const WatermarkSettings* settings,
                     const BitmapBuffer* watermarkImage) {
  // Nothing thrown below may reach the script: the owners have released everything by the time the
  // handler runs, and the failure is reported like any other.
  try {
    return Render(destination, source, settings, watermarkImage);
  } catch (const std::bad_alloc&) {
    ReportError(kNoMemory);
  } catch (...) {
    ReportError(kUnknown);
  }
  return false;
}

// RenderWatermark: where the destination's rows can carry a GDI+ bitmap as they lie, each band's
// source rows are copied into the destination once and the watermark is drawn on them there; else
// the page goes through GDI+ band bitmaps, copied into the destination wherever its rows can be
// locked beside the band, and through a spool file, read back once the band is gone, otherwise.
// Every lock, bitmap, GDI+ and the spool are held by owners, so each way out (an exception
// included) gives them back.
#include "render/RenderWatermark.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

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

// Destination rows drawn on where they lie: the rows locked for writing and a GDI+ bitmap over
// their memory, disposed before the rows are unlocked (members end in reverse order).
struct RowsInPlace {
  WriteRows rows;
  OwnedBitmap bitmap;
};

// True when the destination's rows can be a 24-bit GDI+ bitmap as they lie: GDI+ takes a caller's
// rows top down at a stride that is a multiple of 4 and holds the row's pixels.
bool RowsTakeDrawing(const BitmapBuffer* destination, const BitmapBuffer* source, std::size_t rowSize) {
  return BitsPerPixel(source->format) == 24 && destination->format == source->format &&
         destination->width == source->width && destination->height == source->height &&
         destination->width <= INT_MAX && destination->stride <= INT_MAX && destination->stride % 4 == 0 &&
         destination->stride >= rowSize;
}

// A trial block of rows + 1 rows from GlobalAlloc, held until it ends; empty when it could not be had.
class TrialBlock {
 public:
  TrialBlock(unsigned int rows, std::size_t strideBytes) {
    const std::size_t trialRows = std::size_t{rows} + 1;
    if (strideBytes <= SIZE_MAX / trialRows) block_ = GlobalAlloc(GPTR, trialRows * strideBytes);
  }
  ~TrialBlock() {
    if (block_ != nullptr) GlobalFree(block_);
  }
  TrialBlock(const TrialBlock&) = delete;
  TrialBlock& operator=(const TrialBlock&) = delete;
  explicit operator bool() const { return block_ != nullptr; }

 private:
  HGLOBAL block_ = nullptr;
};

// Locks count destination rows from top and wraps them in a GDI+ bitmap whose lock shows the same
// memory at the same stride. A trial block of the rows plus one is held while the rows are locked:
// the drawing keeps the room that the band search would have left it, and rows that do not fit
// beside the block are never charged. False, with nothing held, when the rows or the block cannot
// be had or GDI+ keeps the rows otherwise.
bool WrapDestinationRows(BitmapBuffer* destination, unsigned int top, unsigned int count, RowsInPlace& wrapped) {
  if (count > INT_MAX) return false;
  WriteRows rows;
  {
    const TrialBlock trial(count, destination->stride);
    if (!trial) return false;
    rows = WriteRows(destination, top, count);
  }
  if (!rows) return false;
  const INT width = static_cast<INT>(destination->width);
  const INT stride = static_cast<INT>(destination->stride);
  OwnedBitmap bitmap;
  if (GdipCreateBitmapFromScan0(width, static_cast<INT>(count), stride, PixelFormat24bppRGB, rows.get(),
                                bitmap.receive()) != Ok) {
    return false;
  }
  BitmapBits bits;
  if (bits.Lock(bitmap.get(), Rect{0, 0, width, static_cast<INT>(count)}, ImageLockModeRead, PixelFormat24bppRGB) !=
      Ok) {
    return false;
  }
  if (bits.data().Scan0 != rows.get() || bits.data().Stride != stride) return false;
  bits.Unlock();
  wrapped.rows = std::move(rows);
  wrapped.bitmap = std::move(bitmap);
  return true;
}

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
  if (!TrialBlock(attempt.bits.data().Height,
                  stride < 0 ? 0 - static_cast<std::size_t>(stride) : static_cast<std::size_t>(stride))) {
    return false;
  }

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
  bool inPlace;  // the destination's rows can be drawn on where they lie
  WatermarkOnBands* bands;  // what the page's bands so far have drawn of the watermark
};

// Copies the band's source rows into the wrapped destination rows, draws the watermark on them and
// lets the rows go. direct: the source rows are released once they are copied.
bool DrawInPlace(const Page& page, ReadRows& sourceRows, unsigned int bandTop, unsigned int bandHeight, bool direct,
                 const BitmapBuffer* destination, RowsInPlace& wrapped) {
  const unsigned char* from = sourceRows.get() + std::size_t{bandTop} * page.source->stride;
  if (page.source->stride == page.rowSize && destination->stride == page.rowSize) {
    std::memcpy(wrapped.rows.get(), from, std::size_t{bandHeight} * page.rowSize);
  } else {
    for (unsigned int i = 0; i < bandHeight; ++i) {
      std::memcpy(wrapped.rows.get() + std::size_t{i} * destination->stride,
                  from + std::size_t{i} * page.source->stride, page.rowSize);
    }
  }
  if (direct) sourceRows.Unlock();
  const bool drawn =
      DrawWatermarkBand(bandTop, page.settings, page.source, page.watermarkImage, wrapped.bitmap.get(), *page.bands);
  wrapped.bitmap.reset();
  wrapped.rows.Unlock();
  return drawn;
}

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

  if (!DrawWatermarkBand(bandTop, page.settings, page.source, page.watermarkImage, band.bitmap.get(),
                         *page.bands)) {
    return false;
  }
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

// Rows [top, top + count) of the page that went to the spool; runs are appended in page order.
struct RowRun {
  unsigned int top;
  unsigned int count;
};

// Appends the band's rows to the spool: one write for the whole band when its rows lie back to
// back, else one a row.
bool AppendBand(const Band& band, std::size_t rowSize, unsigned int rows, SpoolFile& spool) {
  const INT stride = band.bits.data().Stride;
  if (stride > 0 && static_cast<std::size_t>(stride) == rowSize) {
    return std::fwrite(band.Row(0), rowSize, rows, spool.file) == rows;
  }
  for (unsigned int i = 0; i < rows; ++i) {
    if (std::fwrite(band.Row(i), rowSize, 1, spool.file) == 0) return false;
  }
  return true;
}

// Band after band from the top: each goes straight into the destination when its rows can be
// locked beside the band, and is appended to the spool (opened at the first need) otherwise.
bool RenderBanded(const Page& page, ReadRows& sourceRows, Band& band, unsigned int bandHeight,
                  BitmapBuffer* destination, SpoolFile& spool, std::vector<RowRun>& spooled) {
  const unsigned int height = page.source->height;
  for (unsigned int bandTop = 0; bandTop < height; bandTop += bandHeight) {
    if (bandHeight > height - bandTop) bandHeight = height - bandTop;
    // Drawn where its destination rows lie when they can be had; the band stays locked, untouched,
    // for a later band whose rows cannot.
    RowsInPlace wrapped;
    if (page.inPlace && WrapDestinationRows(destination, bandTop, bandHeight, wrapped)) {
      if (!DrawInPlace(page, sourceRows, bandTop, bandHeight, false, destination, wrapped)) return false;
      continue;
    }
    if (!DrawBand(page, sourceRows, bandTop, bandHeight, false, band)) return false;
    const unsigned int rows = band.bits.data().Height;
    WriteRows destinationRows(destination, bandTop, rows);
    if (destinationRows) {
      for (unsigned int i = 0; i < rows; ++i) {
        std::memcpy(destinationRows.get() + std::size_t{i} * destination->stride, band.Row(i), page.rowSize);
      }
      continue;
    }
    if (!spool.Open() || !AppendBand(band, page.rowSize, rows, spool)) return false;
    if (!spooled.empty() && spooled.back().top + spooled.back().count == bandTop) spooled.back().count += rows;
    else spooled.push_back({bandTop, rows});
  }
  return true;
}

// Reads rows [top, top + count) from the spool's current place into the destination: the run
// locked whole and read in one piece where memory allows, else one row at a time.
bool ReadRunBack(SpoolFile& spool, BitmapBuffer* destination, std::size_t rowSize, const RowRun& run) {
  WriteRows block(destination, run.top, run.count);
  if (block) {
    if (destination->stride == rowSize) return std::fread(block.get(), rowSize, run.count, spool.file) == run.count;
    for (unsigned int i = 0; i < run.count; ++i) {
      if (std::fread(block.get() + std::size_t{i} * destination->stride, rowSize, 1, spool.file) == 0) return false;
    }
    return true;
  }
  for (unsigned int r = run.top; r < run.top + run.count; ++r) {
    WriteRows row(destination, r, 1);
    if (!row) return false;
    if (std::fread(row.get(), rowSize, 1, spool.file) == 0) return false;
  }
  return true;
}

// Reads the spooled runs back from the start of the spool into their destination rows.
bool ReadSpoolBack(SpoolFile& spool, BitmapBuffer* destination, std::size_t rowSize,
                   const std::vector<RowRun>& spooled) {
  if (std::fseek(spool.file, 0, SEEK_SET) != 0) return false;
  for (const RowRun& run : spooled) {
    if (!ReadRunBack(spool, destination, rowSize, run)) return false;
  }
  return true;
}

// The whole page drawn on the destination's rows, with no band: the page is copied once. False,
// with nothing drawn or held, when the rows with a trial block beside them cannot be had or GDI+
// keeps such rows otherwise; drawn tells whether the drawing then succeeded.
bool RenderInPlace(const Page& page, ReadRows& sourceRows, BitmapBuffer* destination, bool& drawn) {
  RowsInPlace wrapped;
  if (!page.inPlace || !WrapDestinationRows(destination, 0, page.source->height, wrapped)) return false;
  drawn = DrawInPlace(page, sourceRows, 0, page.source->height, true, destination, wrapped);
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
  std::vector<RowRun> spooled;
  bool direct = false;
  bool rendered = false;
  const std::size_t rowSize = static_cast<std::size_t>(BitsPerPixel(source->format)) * width / 8;
  WatermarkOnBands bands;
  const Page page{source, settings, watermarkImage, rowSize, RowsTakeDrawing(destination, source, rowSize),
                  &bands};
  {
    GdiplusSession gdiplus;
    if (!gdiplus.started()) {
      sourceRows.Unlock();
      ReportError(kUnknown);
      return false;
    }

    direct = RenderInPlace(page, sourceRows, destination, rendered);
    if (!direct) {
      Band band;
      WriteRows destinationRows;
      const unsigned int bandHeight = FindBandHeight(destination, width, height, band, destinationRows);
      if (bandHeight == 0) {
        sourceRows.Unlock();
        ReportError(kNoMemory);
        return false;
      }
      direct = bandHeight == height;
      if (direct) {
        rendered = RenderDirect(page, sourceRows, band, destinationRows, destination);
      } else {
        // Banded: the destination is locked a band at a time from here on.
        destinationRows.Unlock();
        rendered = RenderBanded(page, sourceRows, band, bandHeight, destination, spool, spooled);
      }
    }
    // The source, the band, the destination rows and GDI+ go here, before the spool is read back.
    sourceRows.Unlock();
  }
  if (!direct) {
    rendered = rendered && (spooled.empty() || ReadSpoolBack(spool, destination, rowSize, spooled));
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

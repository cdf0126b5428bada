// RenderWatermark: finds the tallest band that memory allows, then copies the page through GDI+ band
// bitmaps on which the watermark is drawn, straight into the destination when the whole page is one
// band and through a spool file otherwise.
#include "render/RenderWatermark.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "host/gdiplus/gdiplus.h"
#include "host/win/kernel.h"
#include "include/BitsPerPixel.h"
#include "include/OutputStuff.h"
#include "render/DrawWatermarkBand.h"
#include "render/SpoolFile.h"

namespace {

constexpr const char* kNoMemory = "##err_no_memory##";
constexpr const char* kUnknown = "##err_unknown##";

unsigned char* BandRow(const BitmapData& lock, unsigned int row) {
  return static_cast<unsigned char*>(lock.Scan0) + static_cast<std::ptrdiff_t>(row) * lock.Stride;
}

bool LockBand(GpBitmap* band, unsigned int width, unsigned int rows, BitmapData* lock) {
  const Rect rect{0, 0, static_cast<INT>(width), static_cast<INT>(rows)};
  return GdipBitmapLockBits(band, &rect, ImageLockModeRead, PixelFormat24bppRGB, lock) == Ok;
}

// One attempt of the band search at height rows: the band, its lock, a trial block of one band plus
// one row, and the destination's first rows. On success the band stays locked and the destination
// block stays held; on failure nothing is left.
bool TryBandHeight(BitmapBuffer* destination, unsigned int width, unsigned int rows, GpBitmap** band,
                   BitmapData* bandLock, unsigned char** destinationBlock) {
  if (width > INT_MAX || rows > INT_MAX) return false;
  *band = nullptr;
  if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(rows), 0, PixelFormat24bppRGB, nullptr,
                                band) != Ok) {
    if (*band != nullptr) GdipDisposeImage(*band);
    *band = nullptr;
    return false;
  }
  if (!LockBand(*band, width, rows, bandLock)) {
    GdipDisposeImage(*band);
    *band = nullptr;
    return false;
  }

  const std::size_t strideBytes =
      bandLock->Stride < 0 ? 0 - static_cast<std::size_t>(bandLock->Stride) : static_cast<std::size_t>(bandLock->Stride);
  const std::size_t trialRows = std::size_t{bandLock->Height} + 1;
  HGLOBAL trial = strideBytes <= SIZE_MAX / trialRows ? GlobalAlloc(GPTR, trialRows * strideBytes) : nullptr;
  if (trial == nullptr) {
    GdipBitmapUnlockBits(*band, bandLock);
    GdipDisposeImage(*band);
    *band = nullptr;
    return false;
  }
  GlobalFree(trial);

  *destinationBlock = destination->Lock(0, rows);
  if (*destinationBlock == nullptr) {
    GdipBitmapUnlockBits(*band, bandLock);
    GdipDisposeImage(*band);
    *band = nullptr;
    return false;
  }
  return true;
}

}  // namespace

bool RenderWatermark(BitmapBuffer* destination, const BitmapBuffer* source, const WatermarkSettings* settings,
                     const BitmapBuffer* watermarkImage) {
  const unsigned int width = source->width;
  const unsigned int height = source->height;

  const unsigned char* sourceBlock = source->Lock(0, height);
  if (sourceBlock == nullptr) {
    ReportError(kNoMemory);
    return false;
  }

  ULONG_PTR token = 0;
  GdiplusStartupInput startupInput;
  startupInput.GdiplusVersion = 1;
  startupInput.DebugEventCallback = nullptr;
  startupInput.SuppressBackgroundThread = FALSE;
  startupInput.SuppressExternalCodecs = FALSE;
  if (GdiplusStartup(&token, &startupInput, nullptr) != Ok) {
    source->Unlock(sourceBlock);
    ReportError(kUnknown);
    return false;
  }

  // Band height search: the full height first, then halves rounded up while they exceed 4 rows.
  GpBitmap* band = nullptr;
  BitmapData bandLock{};
  unsigned char* destinationBlock = nullptr;
  unsigned int bandHeight = 0;
  unsigned int rows = height;
  for (bool first = true; rows > 0 && (first || rows > 4); first = false) {
    if (TryBandHeight(destination, width, rows, &band, &bandLock, &destinationBlock)) {
      bandHeight = rows;
      break;
    }
    rows = rows / 2 + rows % 2;
  }
  if (bandHeight == 0) {
    source->Unlock(sourceBlock);
    ReportError(kNoMemory);
    GdiplusShutdown(token);
    return false;
  }
  bool bandLocked = true;

  const std::size_t rowSize = static_cast<std::size_t>(BitsPerPixel(source->format)) * bandLock.Width / 8;
  const bool direct = bandHeight == height;

  SpoolFile spool;
  bool success = false;
  bool failed = false;
  if (!direct) {
    destination->Unlock(destinationBlock);
    destinationBlock = nullptr;
    if (!spool.Open()) failed = true;
  }

  unsigned int bandTop = 0;
  while (!failed && bandTop < height) {
    if (bandHeight > height - bandTop) bandHeight = height - bandTop;

    for (unsigned int i = 0; i < bandHeight; ++i) {
      std::memcpy(BandRow(bandLock, i), sourceBlock + (std::size_t{bandTop} + i) * source->stride, rowSize);
    }
    GdipBitmapUnlockBits(band, &bandLock);
    bandLocked = false;
    if (direct) {
      source->Unlock(sourceBlock);
      sourceBlock = nullptr;
    }
    if (bandLock.Stride < 0) GdipImageRotateFlip(band, RotateNoneFlipY);

    if (!DrawWatermarkBand(bandTop, settings, source, watermarkImage, band)) {
      failed = true;
      break;
    }

    if (!LockBand(band, width, bandHeight, &bandLock)) {
      failed = true;
      break;
    }
    bandLocked = true;

    for (unsigned int i = 0; i < bandLock.Height; ++i) {
      const unsigned char* row = BandRow(bandLock, i);
      if (direct) {
        // Each row at its own place: a stride wider than the pixels keeps its padding.
        std::memcpy(destinationBlock + std::size_t{i} * destination->stride, row, rowSize);
      } else if (std::fwrite(row, rowSize, 1, spool.file) == 0) {
        GdipBitmapUnlockBits(band, &bandLock);
        bandLocked = false;
        failed = true;
        break;
      }
    }
    if (failed) break;

    if (direct) {
      destination->Unlock(destinationBlock);
      destinationBlock = nullptr;
      success = true;
      break;
    }
    bandTop += bandHeight;
  }
  const bool spoolComplete = !direct && !failed && bandTop >= height;

  if (sourceBlock != nullptr) source->Unlock(sourceBlock);
  if (bandLocked) GdipBitmapUnlockBits(band, &bandLock);
  GdipDisposeImage(band);
  GdiplusShutdown(token);

  if (spoolComplete) {
    success = std::fseek(spool.file, 0, SEEK_SET) == 0;
    for (unsigned int r = 0; success && r < destination->height; ++r) {
      unsigned char* row = destination->Lock(r, 1);
      if (row == nullptr) {
        success = false;
        break;
      }
      const std::size_t read = std::fread(row, rowSize, 1, spool.file);
      destination->Unlock(row);
      if (read == 0) success = false;
    }
    spool.Close();
  }

  if (destinationBlock != nullptr) destination->Unlock(destinationBlock);
  if (!success) ReportError(kNoMemory);
  spool.Close();
  return success;
}

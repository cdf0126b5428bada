// Bitmaps: creation over owned or caller memory, locks (direct in the bitmap's own format, through a
// converted copy otherwise), flips, bounds and disposal.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "host/gdiplus/bitmap_factory.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/pixels/row_conversion.h"

namespace qel::gdiplus {

// Bitmaps here are built over zero-filled memory of their own or over a caller's rows, and later
// calls find them again through FindBitmap. Rows shared with other bitmaps are copied by
// MakeMemoryOwn before a flip or a write lock can change them. A lock leaves its rectangle, flags
// and buffer in the bitmap object, and unlocking works from that record, so the two calls must
// come in pairs. While the record is set, a second lock and a flip are refused.
INT OwnedStride(UINT width, PixelFormat format) {
  const std::uint64_t row = std::uint64_t{width} * static_cast<std::uint64_t>(BytesPerPixel(format));
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 pixels of 3 bytes are
  // 15, and 18 with those bits cleared is 16.
  const std::uint64_t stride = (row + 3) & ~std::uint64_t{3};
  if (stride > static_cast<std::uint64_t>(std::numeric_limits<INT>::max())) return 0;
  return static_cast<INT>(stride);
}

Status CreateOwnedBitmap(UINT width, UINT height, PixelFormat format, BitmapObject** bitmap) {
  *bitmap = nullptr;
  if (width == 0 || height == 0 || BytesPerPixel(format) == 0) return InvalidParameter;
  // Later code casts width and height to INT, as LockRectangle does for a null rect, so larger
  // values are refused here.
  if (width > static_cast<UINT>(std::numeric_limits<INT>::max()) ||
      height > static_cast<UINT>(std::numeric_limits<INT>::max())) {
    return InvalidParameter;
  }
  const INT stride = OwnedStride(width, format);
  if (stride == 0) return ValueOverflow;
  const std::uint64_t bytes = std::uint64_t{height} * static_cast<std::uint64_t>(stride);
  // Checked in 64 bits before the cast to size_t below, so that the allocation cannot be shorter
  // than the rows need.
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return OutOfMemory;
  try {
    auto object = std::make_unique<BitmapObject>();
    object->pixels = qel::memory::PixelBuffer::Allocate(static_cast<std::size_t>(bytes), true);
    // A failed pixel allocation shows as an empty buffer; the catch below is for exceptions such
    // as that of make_unique.
    if (object->pixels.empty()) return OutOfMemory;
    object->width = width;
    object->height = height;
    object->format = format;
    object->stride = stride;
    // memory points into pixels, so whatever replaces pixels must set memory again, as
    // MakeMemoryOwn does.
    object->memory = object->pixels.data();
    *bitmap = AdoptBitmap(std::move(object));
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Ok;
}

// Must run before anything writes to the rows. It does nothing for a bitmap without shared rows,
// which includes one over a caller's memory: that one keeps writing there.
Status MakeMemoryOwn(BitmapObject& bitmap) {
  if (!bitmap.sharedPixels) return Ok;
  const std::size_t bytes = static_cast<std::size_t>(bitmap.stride) * bitmap.height;
  qel::memory::PixelBuffer own = qel::memory::PixelBuffer::Allocate(bytes, false);
  // Nothing has been changed yet, so on failure the bitmap still shows its shared rows.
  if (own.empty()) return OutOfMemory;
  std::memcpy(own.data(), bitmap.memory, bytes);
  bitmap.pixels = std::move(own);
  bitmap.memory = bitmap.pixels.data();
  // Released last, because memory pointed into the shared rows until the copy was complete.
  bitmap.sharedPixels.reset();
  return Ok;
}

namespace {

// The lock's rectangle, the whole bitmap when rect is null; false when it is empty or not inside.
bool LockRectangle(const BitmapObject& bitmap, const Rect* rect, Rect& area) {
  area = rect != nullptr ? *rect : Rect{0, 0, static_cast<INT>(bitmap.width), static_cast<INT>(bitmap.height)};
  if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0) return false;
  // Summed in 64 bits: X 2147483647 with Width 1 would overflow an INT instead of failing the
  // test.
  return std::int64_t{area.X} + area.Width <= std::int64_t{bitmap.width} &&
         std::int64_t{area.Y} + area.Height <= std::int64_t{bitmap.height};
}

std::uint8_t* BitmapPixel(const BitmapObject& bitmap, INT x, INT y) {
  return bitmap.row(static_cast<UINT>(y)) + static_cast<std::size_t>(x) * BytesPerPixel(bitmap.format);
}

// The row offset is signed because a caller's buffer may have a negative stride: at -16, row 2
// starts 32 bytes before scan0.
std::uint8_t* LockRow(const BitmapLock& lock, INT row) {
  return static_cast<std::uint8_t*>(lock.scan0) + static_cast<std::ptrdiff_t>(row) * lock.stride;
}

void FlipRows(BitmapObject& bitmap) {
  const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width) * BytesPerPixel(bitmap.format);
  std::vector<std::uint8_t> spare(rowBytes);
  // Swaps inwards from both ends; of 5 rows, 0 and 4 then 1 and 3 change places and row 2 stays.
  // The height must be at least 1, or bottom would wrap round.
  for (UINT top = 0, bottom = bitmap.height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(spare.data(), bitmap.row(top), rowBytes);
    std::memcpy(bitmap.row(top), bitmap.row(bottom), rowBytes);
    std::memcpy(bitmap.row(bottom), spare.data(), rowBytes);
  }
}

void FlipColumns(BitmapObject& bitmap) {
  const int bytes = BytesPerPixel(bitmap.format);
  for (UINT y = 0; y < bitmap.height; ++y) {
    std::uint8_t* row = bitmap.row(y);
    for (UINT left = 0, right = bitmap.width - 1; left < right; ++left, --right) {
      // Exchanges whole pixels, so the channel order within each pixel is kept.
      std::swap_ranges(row + static_cast<std::size_t>(left) * bytes, row + static_cast<std::size_t>(left + 1) * bytes,
                       row + static_cast<std::size_t>(right) * bytes);
    }
  }
}

}  // namespace
}  // namespace qel::gdiplus

using namespace qel::gdiplus;

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!IsStarted()) return GdiplusNotInitialized;
  if (width <= 0 || height <= 0 || BytesPerPixel(format) == 0) return InvalidParameter;
  if (scan0 == nullptr) {
    BitmapObject* created = nullptr;
    const Status status = CreateOwnedBitmap(static_cast<UINT>(width), static_cast<UINT>(height), format, &created);
    *bitmap = created;
    return status;
  }
  // Over the caller's memory: rows stride bytes apart, each holding at least the row's pixels.
  const std::int64_t rowBytes = std::int64_t{width} * BytesPerPixel(format);
  // A 24-bit row of 5 pixels holds 15 bytes, so a stride of 16 passes, 12 is too short and 15 is
  // not a multiple of 4.
  if (stride <= 0 || stride % 4 != 0 || stride < rowBytes) return InvalidParameter;
  try {
    auto object = std::make_unique<BitmapObject>();
    object->width = static_cast<UINT>(width);
    object->height = static_cast<UINT>(height);
    object->format = format;
    object->stride = stride;
    // The rows are not copied and pixels stays empty, so the caller's memory must outlive the
    // bitmap's use of it.
    object->memory = scan0;
    *bitmap = AdoptBitmap(std::move(object));
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Ok;
}

Status GdipBitmapLockBits(GpBitmap* image, const Rect* rect, UINT flags, PixelFormat format,
                          BitmapData* lockedData) {
  BitmapObject* bitmap = FindBitmap(image);
  if (bitmap == nullptr || lockedData == nullptr) return InvalidParameter;
  const UINT modes = ImageLockModeRead | ImageLockModeWrite;
  // At least one of read and write is required; the user-buffer flag alone is not enough, and any
  // other bit is refused.
  if ((flags & modes) == 0 || (flags & ~(modes | ImageLockModeUserInputBuf)) != 0) return InvalidParameter;
  const int bytes = BytesPerPixel(format);
  if (bytes == 0) return InvalidParameter;
  Rect area;
  if (!LockRectangle(*bitmap, rect, area)) return InvalidParameter;
  // The object has room for a single lock record, so even locks on separate rectangles cannot
  // overlap in time.
  if (bitmap->locked) return WrongState;
  // A lock in the bitmap's own format exposes its rows, and write locks change them: either way
  // shared rows are copied first.
  if (format == bitmap->format || (flags & ImageLockModeWrite) != 0) {
    const Status owned = MakeMemoryOwn(*bitmap);
    if (owned != Ok) return owned;
  }

  // Filled in locally and stored only at the end, so a failure on the way leaves the bitmap
  // unlocked.
  BitmapLock lock;
  lock.rect = area;
  lock.flags = flags;
  lock.format = format;
  const std::size_t rowBytes = static_cast<std::size_t>(area.Width) * bytes;
  // The stride is widened to 64 bits before its absolute value is taken, since the lowest INT has
  // no positive counterpart.
  if ((flags & ImageLockModeUserInputBuf) != 0) {
    // The caller's buffer: rows of the lock's format, Stride bytes apart either way up.
    if (lockedData->Scan0 == nullptr || lockedData->Stride == 0 ||
        static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(lockedData->Stride))) < rowBytes) {
      return InvalidParameter;
    }
    lock.scan0 = lockedData->Scan0;
    lock.stride = lockedData->Stride;
    // Set even when the formats match: the caller's buffer is separate memory, so pixels still
    // have to be carried across.
    lock.throughCopy = true;
  } else if (format == bitmap->format) {
    // The caller works directly on the bitmap's rows, so writes take effect at once and unlocking
    // has nothing to convert.
    lock.scan0 = BitmapPixel(*bitmap, area.X, area.Y);
    lock.stride = bitmap->stride;
  } else {
    const INT copyStride = OwnedStride(static_cast<UINT>(area.Width), format);
    if (copyStride == 0) return ValueOverflow;
    lock.copy = qel::memory::PixelBuffer::Allocate(static_cast<std::size_t>(copyStride) * area.Height, false);
    if (lock.copy.empty()) return OutOfMemory;
    lock.scan0 = lock.copy.data();
    lock.stride = copyStride;
    lock.throughCopy = true;
  }
  // A write-only lock receives no pixels from the bitmap, yet unlocking converts the whole
  // rectangle back, so the caller has to fill all of it.
  if (lock.throughCopy && (flags & ImageLockModeRead) != 0) {
    for (INT y = 0; y < area.Height; ++y) {
      qel::pixels::ConvertRow(BitmapPixel(*bitmap, area.X, area.Y + y), ImageFormatOf(bitmap->format), nullptr,
                              LockRow(lock, y), ImageFormatOf(format), static_cast<std::size_t>(area.Width));
    }
  }
  lockedData->Width = static_cast<UINT>(area.Width);
  lockedData->Height = static_cast<UINT>(area.Height);
  lockedData->Stride = lock.stride;
  lockedData->PixelFormat = format;
  lockedData->Scan0 = lock.scan0;
  lockedData->Reserved = 0;
  bitmap->lock = std::move(lock);
  bitmap->locked = true;
  return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* image, BitmapData* lockedData) {
  BitmapObject* bitmap = FindBitmap(image);
  if (bitmap == nullptr || lockedData == nullptr) return InvalidParameter;
  if (!bitmap->locked) return WrongState;
  // The stored record decides what is written back; lockedData is only checked for null, so
  // changes made to its fields have no effect.
  BitmapLock& lock = bitmap->lock;
  if (lock.throughCopy && (lock.flags & ImageLockModeWrite) != 0) {
    for (INT y = 0; y < lock.rect.Height; ++y) {
      qel::pixels::ConvertRow(LockRow(lock, y), ImageFormatOf(lock.format), nullptr,
                              BitmapPixel(*bitmap, lock.rect.X, lock.rect.Y + y), ImageFormatOf(bitmap->format),
                              static_cast<std::size_t>(lock.rect.Width));
    }
  }
  // Replacing the record also lets go of any converted copy, so the Scan0 handed out for it must
  // not be used after this.
  bitmap->lock = BitmapLock{};
  bitmap->locked = false;
  return Ok;
}

Status GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  BitmapObject* bitmap = FindBitmap(image);
  if (bitmap == nullptr) return InvalidParameter;
  if (bitmap->locked) return ObjectBusy;
  // The type that changes nothing skips the copy, so shared rows stay shared.
  if (type != RotateNoneFlipNone) {
    const Status owned = MakeMemoryOwn(*bitmap);
    if (owned != Ok) return owned;
  }
  switch (type) {
    case RotateNoneFlipNone:
      return Ok;
    case RotateNoneFlipY:
      FlipRows(*bitmap);
      return Ok;
    case RotateNoneFlipX:
      FlipColumns(*bitmap);
      return Ok;
    case Rotate180FlipNone:
      // Both flips together make the half turn: in a 4 x 3 bitmap, pixel (0, 0) moves to (0, 2)
      // and then to (3, 2).
      FlipRows(*bitmap);
      FlipColumns(*bitmap);
      return Ok;
    default:
      return NotImplemented;
  }
}

// The bounds start at the origin and are given in pixels, so the bitmap's resolution plays no
// part.
Status GdipGetImageBounds(GpImage* image, RectF* bounds, Unit* unit) {
  BitmapObject* bitmap = FindBitmap(image);
  if (bitmap == nullptr || bounds == nullptr || unit == nullptr) return InvalidParameter;
  *bounds = RectF{0, 0, static_cast<REAL>(bitmap->width), static_cast<REAL>(bitmap->height)};
  *unit = UnitPixel;
  return Ok;
}

Status GdipDisposeImage(GpImage* image) { return DisposeBitmap(image) ? Ok : InvalidParameter; }

// GDI+ bitmaps: start-up and shut-down, creation on the memory budget, locks in the bitmap's own
// format and through converted copies, flips, bounds and object accounting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"

using namespace qel::gdiplus;

namespace {

// Takes GDI+ bitmaps through their life, from start-up and creation through locks, flips and
// drawing to disposal and shut-down, and watches the counts of live objects and of memory in use.
// NewBitmap makes a bitmap that owns its memory, and Row finds a row in the block that a lock
// handed out, so a test can write pixels under one lock and read them under the next. A start-up
// must be in force before a bitmap is made, and a bitmap must be unlocked before it is locked
// again or flipped. Counters are compared with values taken beforehand, not with fixed numbers.
GpBitmap* NewBitmap(INT width, INT height, PixelFormat format) {
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap), Ok);
  return bitmap;
}

// Stride is the distance in bytes from row to row, padding included. y counts from the first row
// of the locked rectangle, which need not be the bitmap's first.
std::uint8_t* Row(const BitmapData& data, UINT y) { return static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride; }

}  // namespace

TEST(GdiplusStartup, NestsByTokenAndCountsStartups) {
  const std::size_t before = StartupCount();
  GdiplusStartupInput input;
  ULONG_PTR first = 0, second = 0;
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
  EXPECT_NE(first, second);
  EXPECT_EQ(StartupCount(), before + 2);

  GpBitmap* bitmap = NewBitmap(4, 4, PixelFormat24bppRGB);
  // The bitmap is not tied to the token that was started first: it stays usable until the last
  // start-up has ended.
  GdiplusShutdown(first);
  GdiplusShutdown(first);  // a token already used changes nothing
  RectF bounds{};
  Unit unit = UnitWorld;
  EXPECT_EQ(GdipGetImageBounds(bitmap, &bounds, &unit), Ok) << "still started through the second token";
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  GdiplusShutdown(second);

  GpBitmap* late = nullptr;
  // Both tokens are used up by now, so creation is refused and the pointer stays null.
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &late), GdiplusNotInitialized);
  EXPECT_EQ(late, nullptr);
}

TEST(GdiplusStartup, RejectsBadArguments) {
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
  input.GdiplusVersion = 7;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  input.GdiplusVersion = 1;
  input.SuppressBackgroundThread = TRUE;
  // Version 1 is accepted, but suppressing the background thread calls for an output structure,
  // and this call has none. The same input passes below once it gets one.
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), InvalidParameter);
  GdiplusStartupOutput output{};
  ASSERT_EQ(GdiplusStartup(&token, &input, &output), Ok);
  GdiplusShutdown(token);
}

TEST(GdiplusStartup, ObjectsLeftAliveAreReclaimedByTheLastShutdown) {
  const std::size_t liveBefore = LiveObjectCount();
  const std::size_t leftBefore = ObjectsLeftAtShutdownCount();
  const std::size_t memoryBefore = qel::memory::InUse();
  GpBitmap* leaked = nullptr;
  {
    // The session ends with this block while the bitmap is still alive, so its shut-down has to
    // reclaim the object and its memory. That works only if no other start-up is in force, since
    // the last shut-down does the reclaiming.
    GdiplusSession session;
    leaked = NewBitmap(300, 300, PixelFormat32bppARGB);
    EXPECT_EQ(LiveObjectCount(), liveBefore + 1);
    EXPECT_GT(qel::memory::InUse(), memoryBefore);
  }
  EXPECT_EQ(LiveObjectCount(), liveBefore);
  EXPECT_EQ(ObjectsLeftAtShutdownCount(), leftBefore + 1);
  EXPECT_EQ(qel::memory::InUse(), memoryBefore);
  // The pointer is no longer a bitmap, even in a new start-up.
  GdiplusSession session;
  EXPECT_EQ(GdipDisposeImage(leaked), InvalidParameter);
}

TEST(GdiplusBitmap, OwnedMemoryIsZeroedAndStrideIsRoundedToFour) {
  GdiplusSession session;
  struct Case {
    INT width;
    PixelFormat format;
    INT stride;
  } cases[] = {{10, PixelFormat24bppRGB, 32}, {1, PixelFormat24bppRGB, 4}, {4, PixelFormat24bppRGB, 12},
               {7, PixelFormat32bppARGB, 28}, {3, PixelFormat32bppRGB, 12}};
  for (const Case& c : cases) {
    GpBitmap* bitmap = NewBitmap(c.width, 3, c.format);
    BitmapData data{};
    Rect all{0, 0, c.width, 3};
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &all, ImageLockModeRead, c.format, &data), Ok);
    // Ten pixels of 3 bytes take 30 bytes, rounded up to 32, and one pixel takes 3, rounded up to
    // 4. Pixels of 4 bytes need no padding: 7 * 4 = 28.
    EXPECT_EQ(data.Stride, c.stride) << c.width;
    EXPECT_EQ(data.Width, static_cast<UINT>(c.width));
    EXPECT_EQ(data.Height, 3u);
    EXPECT_EQ(data.PixelFormat, c.format);
    for (UINT y = 0; y < 3; ++y) {
      // Runs to the stride and not just to the last pixel, so the padding must be zero as well.
      for (INT i = 0; i < c.stride; ++i) EXPECT_EQ(Row(data, y)[i], 0);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  }
}

TEST(GdiplusBitmap, CreationFailsCleanlyForBadGeometryAndOverBudget) {
  GdiplusSession session;
  // Starts as something other than null, so the check after the call proves that a failed creation
  // clears it.
  GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 5, 0, PixelFormat24bppRGB, nullptr, &bitmap), InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(GdipCreateBitmapFromScan0(5, -1, 0, PixelFormat24bppRGB, nullptr, &bitmap), InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(5, 5, 0, 0x12345, nullptr, &bitmap), InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(5, 5, 0, PixelFormat24bppRGB, nullptr, nullptr), InvalidParameter);
  // 2^31-1 pixels wide: the stride does not fit in an INT.
  EXPECT_NE(GdipCreateBitmapFromScan0(0x7FFFFFFF, 1, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
  EXPECT_EQ(bitmap, nullptr);

  const std::size_t live = LiveObjectCount();
  {
    // The limit leaves 300000 bytes, exactly 100 rows at a stride of 3000. A bitmap of 101 rows
    // needs 303000 and fails, while one of 100 rows fits, which also requires that nothing beyond
    // the pixels is charged to the budget.
    ScopedMemoryLimit limit(qel::memory::InUse() + 1000 * 100 * 3);
    EXPECT_EQ(GdipCreateBitmapFromScan0(1000, 101, 0, PixelFormat24bppRGB, nullptr, &bitmap), OutOfMemory);
    EXPECT_EQ(bitmap, nullptr);
    // A creation that fails for want of memory must not leave a counted object behind.
    EXPECT_EQ(LiveObjectCount(), live);
    GpBitmap* fits = NewBitmap(1000, 100, PixelFormat24bppRGB);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(GdipDisposeImage(fits), Ok);
  }
}

TEST(GdiplusBitmap, CallerMemoryIsUsedInPlace) {
  GdiplusSession session;
  std::vector<std::uint8_t> memory(16 * 3, 0);
  GpBitmap* bitmap = nullptr;
  // A stride of 14 would hold the 12 bytes of 4 pixels, but it is not a multiple of 4.
  EXPECT_EQ(GdipCreateBitmapFromScan0(4, 3, 14, PixelFormat24bppRGB, memory.data(), &bitmap), InvalidParameter);
  // A stride of 12 is a multiple of 4, but 5 pixels need 15 bytes.
  EXPECT_EQ(GdipCreateBitmapFromScan0(5, 3, 12, PixelFormat24bppRGB, memory.data(), &bitmap), InvalidParameter);
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 3, 16, PixelFormat24bppRGB, memory.data(), &bitmap), Ok);
  memory[16 * 2 + 3] = 77;  // row 2, pixel 1, blue
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  // The lock hands back the caller's own address and stride, so no copy stands in between.
  EXPECT_EQ(data.Scan0, memory.data());
  EXPECT_EQ(data.Stride, 16);
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

// What drawing on a caller's rows relies on: drawing lands in the caller's memory at once, write
// locks and flips work on it in place, and neither disposal nor the last shut-down frees it.
TEST(GdiplusBitmap, CallerMemoryIsDrawnOnInPlaceAndOutlivesTheBitmap) {
  // Declared outside the session's block, so that it can still be checked after the shut-down.
  std::vector<std::uint8_t> memory(8 * 4, 9);  // rows of 2 pixels (6 bytes) padded to 8
  GpBitmap* bitmap = nullptr;
  {
    GdiplusSession session;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 4, 8, PixelFormat24bppRGB, memory.data(), &bitmap), Ok);
    GpBitmap* mark = NewBitmap(1, 1, PixelFormat24bppRGB);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(mark, nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    // Three different bytes, so that channels drawn in the wrong order would show.
    std::memcpy(data.Scan0, "\x10\x20\x30", 3);
    ASSERT_EQ(GdipBitmapUnlockBits(mark, &data), Ok);

    GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &graphics), Ok);
    // One source pixel goes to one destination pixel at (1, 2), so nothing is scaled or mixed with
    // its neighbours.
    ASSERT_EQ(GdipDrawImageRectRect(graphics, mark, 1, 2, 1, 1, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
    EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
    std::vector<std::uint8_t> expected(8 * 4, 9);
    // Pixel 1 of row 2 starts at byte 2 * 8 + 3 = 19. Every other byte must still be the 9 it was
    // filled with.
    std::memcpy(&expected[2 * 8 + 3], "\x10\x20\x30", 3);
    EXPECT_EQ(memory, expected);  // row 2, pixel 1; the padding is left alone

    // A write lock is the caller's memory too, and a flip moves the caller's rows.
    Rect lastRow{0, 3, 2, 1};
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &lastRow, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    // A lock on part of the bitmap starts at that part: row 3 begins 3 * 8 = 24 bytes in.
    EXPECT_EQ(data.Scan0, memory.data() + 3 * 8);
    static_cast<std::uint8_t*>(data.Scan0)[0] = 1;
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    ASSERT_EQ(GdipImageRotateFlip(bitmap, RotateNoneFlipY), Ok);
    // Of the four rows, the flip takes row 3 to row 0 and row 2 to row 1. The 1 just written
    // therefore comes first, and the drawn pixel moves from byte 19 to byte 8 + 3 = 11.
    EXPECT_EQ(memory[0], 1);
    EXPECT_EQ(std::memcmp(&memory[1 * 8 + 3], "\x10\x20\x30", 3), 0);
    EXPECT_EQ(GdipDisposeImage(mark), Ok);
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);

    // Left alive, the bitmap is reclaimed by the shut-down; the memory stays the caller's.
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 4, 8, PixelFormat24bppRGB, memory.data(), &bitmap), Ok);
  }
  // The value that the flip put here has survived the disposal of the first bitmap, the creation
  // of the second on the same memory and the shut-down.
  EXPECT_EQ(memory[0], 1);
  memory.assign(memory.size(), 0);  // still the caller's to write and free
}

// What the band renderer relies on: a read lock in the bitmap's own format is its memory, so what is
// written through it is in the bitmap afterwards.
TEST(GdiplusBitmap, ReadLockInOwnFormatExposesTheBitmapsMemory) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(10, 6, PixelFormat24bppRGB);
  BitmapData data{};
  Rect all{0, 0, 10, 6};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &all, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  for (UINT y = 0; y < 6; ++y) {
    // The values run up to 5 * 30 + 29 = 179, so they do not wrap and each one tells its own
    // place. The two padding bytes of a row are not written.
    for (UINT i = 0; i < 30; ++i) Row(data, y)[i] = static_cast<std::uint8_t>(y * 30 + i);
  }
  // Kept only as an address to compare with the next lock; nothing is read through it after the
  // unlock.
  void* first = data.Scan0;
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

  // A part of the bitmap: Scan0 points at its first pixel in the same memory.
  Rect part{2, 3, 4, 2};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &part, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  // Rows are 32 bytes apart, 30 rounded up, so pixel (2, 3) lies 3 * 32 + 2 * 3 = 102 bytes in.
  EXPECT_EQ(static_cast<std::uint8_t*>(data.Scan0), static_cast<std::uint8_t*>(first) + 3 * 32 + 2 * 3);
  // Row 1 of the part is row 4 of the bitmap, and its pixel 2 starts at byte 6, which gives 4 * 30
  // + 6 = 126. Finding it here shows that what was written under the earlier read lock has stayed.
  EXPECT_EQ(Row(data, 1)[0], static_cast<std::uint8_t>(4 * 30 + 6));
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

TEST(GdiplusBitmap, LocksInOtherFormatsConvertAndWriteBackOnlyForWriteLocks) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(3, 2, PixelFormat24bppRGB);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
  for (UINT y = 0; y < 2; ++y) {
    // Row 0 gets 10 to 18 and row 1 gets 19 to 27, so no two pixel bytes are alike and a misplaced
    // one can be told.
    for (UINT i = 0; i < 9; ++i) Row(data, y)[i] = static_cast<std::uint8_t>(10 + y * 9 + i);
  }
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

  // 24-bit pixels read as opaque ARGB.
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(data.Stride, 12);
  const std::uint8_t expected[4] = {13, 14, 15, 255};  // pixel 1 of row 0
  EXPECT_EQ(std::memcmp(Row(data, 0) + 4, expected, 4), 0);
  Row(data, 0)[4] = 99;  // a read lock's copy is not written back
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

  Rect pixel{1, 1, 1, 1};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, &pixel, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data),
            Ok);
  // With the read flag set, the converted copy starts out with the bitmap's content. Its first
  // pixel is (1, 1), whose blue is 10 + 9 + 3 = 22.
  EXPECT_EQ(Row(data, 0)[0], 22);
  Row(data, 0)[0] = 200;
  Row(data, 0)[3] = 7;  // alpha has nowhere to go in a 24-bit bitmap
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(Row(data, 0)[3], 13) << "read lock wrote back";
  // Pixel 1 starts at byte 3 in this format. Its blue is the new 200, and its green, 10 + 9 + 4 =
  // 23, came back through the conversion unchanged. The 21 before it belongs to pixel 0, outside
  // the locked rectangle, and must not be touched.
  EXPECT_EQ(Row(data, 1)[3], 200);
  EXPECT_EQ(Row(data, 1)[4], 23);
  EXPECT_EQ(Row(data, 1)[2], 21);
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

TEST(GdiplusBitmap, CallerBufferLockReadsAndWritesThroughIt) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(2, 2, PixelFormat32bppARGB);
  std::uint8_t buffer[2 * 8] = {};
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
  BitmapData data{};
  // With ImageLockModeUserInputBuf, Scan0 and Stride are inputs and must be set before the lock.
  // Two pixels of 4 bytes give the stride of 8, and after the unlock the bitmap holds the buffer's
  // pixels.
  data.Scan0 = buffer;
  data.Stride = 8;
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite | ImageLockModeUserInputBuf,
                               PixelFormat32bppARGB, &data),
            Ok);
  EXPECT_EQ(data.Scan0, buffer);
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  BitmapData read{};
  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &read), Ok);
  EXPECT_EQ(std::memcmp(Row(read, 0), buffer, 8), 0);
  EXPECT_EQ(std::memcmp(Row(read, 1), buffer + 8, 8), 0);
  ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &read), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

TEST(GdiplusBitmap, LockRejectsBadRequestsAndASecondLock) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(8, 8, PixelFormat24bppRGB);
  BitmapData data{};
  // In an 8 by 8 bitmap these fail in turn for a negative start, a width past the right edge, two
  // rows from the last one, an empty width and a negative height.
  const Rect bad[] = {{-1, 0, 2, 2}, {0, 0, 9, 1}, {0, 7, 1, 2}, {0, 0, 0, 1}, {3, 3, 1, -1}};
  for (const Rect& rect : bad) {
    EXPECT_EQ(GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, PixelFormat24bppRGB, &data), InvalidParameter)
        << rect.X << "," << rect.Y << " " << rect.Width << "x" << rect.Height;
  }
  // A mode with neither the read nor the write flag is refused, even though the rest of the
  // request is valid.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, 0, PixelFormat24bppRGB, &data), InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, 0x999, &data), InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, nullptr), InvalidParameter);
  // None of the refused requests may leave the bitmap locked, so there is nothing to unlock here.
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), WrongState);

  ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  BitmapData second{};
  // Only one lock is held at a time, even when both would just read. The refusal leaves the first
  // lock in force, as its unlock below still succeeds.
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &second), WrongState);
  // A flip would move the pixels under the pointer that the lock has handed out, so it has to wait
  // for the unlock.
  EXPECT_EQ(GdipImageRotateFlip(bitmap, RotateNoneFlipY), ObjectBusy);
  EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), InvalidParameter) << "disposed twice";
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), InvalidParameter);
}

TEST(GdiplusBitmap, ConvertedLockOverBudgetFailsAndLeavesTheBitmapUnlocked) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(500, 100, PixelFormat24bppRGB);
  BitmapData data{};
  {
    // The converted copy needs 500 * 4 * 100 = 200000 bytes, far more than the 1000 left.
    ScopedMemoryLimit limit(qel::memory::InUse() + 1000);
    // The failed lock must not count as held, or the next one would give WrongState instead of Ok.
    EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), OutOfMemory);
    // The own format needs no memory.
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
  }
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

TEST(GdiplusBitmap, FlipsMoveRowsAndColumns) {
  GdiplusSession session;
  struct Case {
    RotateFlipType type;
    int expected[3][2];  // value of pixel (x, y) after the flip, from x + 10 * y before
  } cases[] = {
      {RotateNoneFlipNone, {{0, 1}, {10, 11}, {20, 21}}},
      {RotateNoneFlipY, {{20, 21}, {10, 11}, {0, 1}}},
      {RotateNoneFlipX, {{1, 0}, {11, 10}, {21, 20}}},
      {Rotate180FlipNone, {{21, 20}, {11, 10}, {1, 0}}},
  };
  for (const Case& c : cases) {
    GpBitmap* bitmap = NewBitmap(2, 3, PixelFormat24bppRGB);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    for (UINT y = 0; y < 3; ++y) {
      for (UINT x = 0; x < 2; ++x) {
        // x + 10 * y names the pixel and channel * 100 the channel. Pixel (1, 2) holds 21, 121 and
        // 221, so the largest value still fits a byte.
        for (UINT channel = 0; channel < 3; ++channel) Row(data, y)[x * 3 + channel] = static_cast<std::uint8_t>(x + 10 * y + channel * 100);
      }
    }
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    ASSERT_EQ(GdipImageRotateFlip(bitmap, c.type), Ok);
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
    for (UINT y = 0; y < 3; ++y) {
      for (UINT x = 0; x < 2; ++x) {
        EXPECT_EQ(Row(data, y)[x * 3], c.expected[y][x]) << "flip " << c.type << " at " << x << "," << y;
        // Checking red besides blue catches a mirror that reverses the bytes of a row instead of
        // its pixels, which would swap the two.
        EXPECT_EQ(Row(data, y)[x * 3 + 2], c.expected[y][x] + 200);
      }
    }
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  }
}

TEST(GdiplusBitmap, BoundsAreThePixelSize) {
  GdiplusSession session;
  GpBitmap* bitmap = NewBitmap(200, 100, PixelFormat32bppARGB);
  RectF bounds{};
  // Starts as another unit, so the UnitPixel checked below must have been written by the call.
  Unit unit = UnitWorld;
  ASSERT_EQ(GdipGetImageBounds(bitmap, &bounds, &unit), Ok);
  EXPECT_EQ(unit, UnitPixel);
  EXPECT_EQ(bounds.X, 0);
  EXPECT_EQ(bounds.Y, 0);
  EXPECT_EQ(bounds.Width, 200);
  EXPECT_EQ(bounds.Height, 100);
  EXPECT_EQ(GdipGetImageBounds(bitmap, nullptr, &unit), InvalidParameter);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  // The arguments that worked before are refused now, because the bitmap has been disposed.
  EXPECT_EQ(GdipGetImageBounds(bitmap, &bounds, &unit), InvalidParameter);
}

TEST(GdiplusAlloc, GivesUsableMemory) {
  void* memory = GdipAlloc(64);
  ASSERT_NE(memory, nullptr);
  // Writes to all 64 bytes, so the whole block asked for has to be usable.
  std::memset(memory, 0xAB, 64);
  GdipFree(memory);
  // A null pointer must be accepted as well.
  GdipFree(nullptr);
}

// BitmapBuffer: one lock at a time over rows in range, geometry checked before anything is had,
// copy-on-write copies, rows charged to the budget only when they are first written, and new
// bitmaps reading as zeros also when they reuse a released bitmap's memory, whose unwritten pages
// stay counted as kept until a reservation needs their room.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/bitmap/BitmapStorage.h"
#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"
#include "tests/support/test_support.h"

namespace {

using coretest::ScopedMemoryLimit;

TEST(BitmapBuffer, KeepsItsFieldsAndPicksAStrideWhenGivenNone) {
  const BitmapBuffer page(10, 4, 32, Bgr24, 300, 0, nullptr, false);
  EXPECT_EQ(page.width, 10u);
  EXPECT_EQ(page.height, 4u);
  EXPECT_EQ(page.stride, 32u);
  EXPECT_EQ(page.format, Bgr24);
  EXPECT_EQ(page.resolution, 300);
  EXPECT_EQ(page.rowBytes(), 30u);
  EXPECT_TRUE(page.valid());

  EXPECT_EQ(BitmapBuffer(10, 4, 0, Bgr24, 96, 0, nullptr, false).stride, 32u);
  EXPECT_EQ(BitmapBuffer(9, 4, 0, Mono1, 96, 0, nullptr, false).stride, 4u);

  qel_palette palette;
  palette.entries[1] = 0xFF00FF00u;
  const BitmapBuffer indexed(4, 4, 0, Palette8, 96, 2, &palette, false);
  ASSERT_NE(indexed.palette(), nullptr);
  EXPECT_EQ(indexed.palette()->count, 2u);
  EXPECT_EQ(indexed.palette()->entries[1], 0xFF00FF00u);
  const BitmapBuffer indexedCopy(&indexed);
  ASSERT_NE(indexedCopy.palette(), nullptr);
  EXPECT_EQ(indexedCopy.palette()->entries[1], 0xFF00FF00u);
}

TEST(BitmapBuffer, GeometryThatDoesNotFitCannotBeLocked) {
  struct Case {
    unsigned width, height, stride;
    ImageFormat format;
  } cases[] = {
      {10, 4, 29, Bgr24},                   // stride smaller than the row
      {0x80000000u, 1, 0xFFFFFFFCu, Bgr24}, // a row of 6 GiB: no 32-bit stride holds it
      {0x60000000u, 2, 0, Bgr24},           // the picked stride itself would overflow
      {1000, 0xFFFFFFFFu, 0xFFFFFFF0u, Bgra32},  // stride x height far past any memory
  };
  const std::size_t before = qel::memory::InUse();
  for (const Case& c : cases) {
    BitmapBuffer page(c.width, c.height, c.stride, c.format, 96, 0, nullptr, false);
    EXPECT_FALSE(page.valid()) << c.width << "x" << c.height << " stride " << c.stride;
    EXPECT_EQ(page.Lock(0, 1), nullptr);
    EXPECT_EQ(static_cast<const BitmapBuffer&>(page).Lock(0, 1), nullptr);
    const BitmapBuffer copy(&page);
    EXPECT_EQ(copy.Lock(0, 1), nullptr);
  }
  EXPECT_EQ(qel::memory::InUse(), before);
}

TEST(BitmapBuffer, LocksOnlyRowsInRangeAndOneLockAtATime) {
  BitmapBuffer page(8, 10, 24, Bgr24, 96, 0, nullptr, false);
  const BitmapBuffer& readOnly = page;
  EXPECT_EQ(page.Lock(10, 1), nullptr);
  EXPECT_EQ(page.Lock(0, 11), nullptr);
  EXPECT_EQ(page.Lock(9, 2), nullptr);
  EXPECT_EQ(page.Lock(5, 0), nullptr);
  EXPECT_EQ(page.Lock(1, 0xFFFFFFFFu), nullptr);  // row + count wraps around

  unsigned char* rows = page.Lock(2, 3);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(page.Lock(0, 1), nullptr);       // a second lock while one is held
  EXPECT_EQ(readOnly.Lock(0, 1), nullptr);
  page.Unlock(rows + 1);                     // not the block of the lock: the lock stays
  EXPECT_EQ(page.Lock(0, 1), nullptr);
  std::memset(rows, 0x5A, 3 * 24);
  page.Unlock(rows);

  const unsigned char* all = readOnly.Lock(0, 10);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all + 2 * 24, rows);             // rows stride bytes apart, top row first
  EXPECT_EQ(all[2 * 24], 0x5A);
  EXPECT_EQ(all[5 * 24], 0);                 // never written: zeros
  EXPECT_EQ(page.Lock(0, 1), nullptr);
  readOnly.Unlock(all);
  EXPECT_NE(page.Lock(9, 1), nullptr);
}

TEST(BitmapBuffer, CopiesShareRowsUntilOneSideWrites) {
  BitmapBuffer* original = coretest::NewBitmap(16, 8, 48);
  coretest::FillPattern(original, 3);
  const std::size_t before = qel::memory::InUse();

  BitmapBuffer copy(original);
  EXPECT_EQ(qel::memory::InUse(), before);  // nothing copied yet
  EXPECT_TRUE(coretest::SameRows(original, &copy));
  const unsigned char* shared = static_cast<const BitmapBuffer&>(copy).Lock(0, 8);
  const unsigned char* mine = static_cast<const BitmapBuffer*>(original)->Lock(0, 8);
  EXPECT_EQ(shared, mine);
  copy.Unlock(shared);
  original->Unlock(mine);

  unsigned char* written = copy.Lock(1, 1);
  ASSERT_NE(written, nullptr);
  written[0] = 0xEE;
  copy.Unlock(written);
  EXPECT_GT(qel::memory::InUse(), before);  // the copy has rows of its own now
  const unsigned char* originalRows = static_cast<const BitmapBuffer*>(original)->Lock(0, 8);
  EXPECT_NE(originalRows[48], 0xEE);
  original->Unlock(originalRows);

  // Writing the original after copying leaves an earlier copy as it was.
  BitmapBuffer second(original);
  unsigned char* rows = original->Lock(0, 8);
  rows[0] = 0x11;
  original->Unlock(rows);
  const unsigned char* secondRows = static_cast<const BitmapBuffer&>(second).Lock(0, 1);
  EXPECT_NE(secondRows[0], 0x11);
  second.Unlock(secondRows);
  coretest::DeleteBitmap(original);
}

TEST(BitmapBuffer, ACopyMadeDuringAWriteLockKeepsTheRowsOfThatMoment) {
  BitmapBuffer page(4, 2, 12, Bgr24, 96, 0, nullptr, false);
  unsigned char* rows = page.Lock(0, 2);
  rows[0] = 1;
  const BitmapBuffer copy(&page);
  rows[0] = 2;  // still writing through the lock
  page.Unlock(rows);
  const unsigned char* copied = copy.Lock(0, 1);
  EXPECT_EQ(copied[0], 1);
  copy.Unlock(copied);
}

TEST(BitmapBuffer, RowsAreChargedOnlyWhenFirstWrittenAndReleasedWithTheLastCopy) {
  constexpr unsigned kWidth = 1000, kHeight = 1000, kStride = 3000;  // 3 MB of rows
  const std::size_t before = qel::memory::InUse();
  auto* page = new BitmapBuffer(kWidth, kHeight, kStride, Bgr24, 96, 0, nullptr, false);
  EXPECT_EQ(qel::memory::InUse(), before);

  const unsigned char* read = static_cast<const BitmapBuffer*>(page)->Lock(0, kHeight);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[kStride * 999], 0);
  page->Unlock(read);
  EXPECT_EQ(qel::memory::InUse(), before);  // reading costs nothing

  unsigned char* row = page->Lock(500, 1);
  ASSERT_NE(row, nullptr);
  page->Unlock(row);
  const std::size_t oneRow = qel::memory::InUse() - before;
  EXPECT_GE(oneRow, kStride);
  EXPECT_LE(oneRow, 2 * BitmapStorage::kChunkBytes);

  unsigned char* all = page->Lock(0, kHeight);
  ASSERT_NE(all, nullptr);
  page->Unlock(all);
  EXPECT_EQ(qel::memory::InUse() - before, std::size_t{kStride} * kHeight);

  auto* copy = new BitmapBuffer(page);
  delete page;
  EXPECT_EQ(qel::memory::InUse() - before, std::size_t{kStride} * kHeight);  // the copy keeps them
  delete copy;
  EXPECT_EQ(qel::memory::InUse(), before);
}

TEST(BitmapBuffer, AWriteLockBeyondTheBudgetGivesNullAndKeepsTheRows) {
  BitmapBuffer page(1000, 1000, 3000, Bgr24, 96, 0, nullptr, false);
  unsigned char* first = page.Lock(0, 1);
  ASSERT_NE(first, nullptr);
  first[0] = 9;
  page.Unlock(first);
  BitmapBuffer copy(&page);
  {
    ScopedMemoryLimit limit(qel::memory::InUse() + 100 * 3000);
    EXPECT_EQ(page.Lock(0, 1000), nullptr);  // more rows than the budget has
    unsigned char* few = page.Lock(900, 1);  // a few rows still fit
    EXPECT_NE(few, nullptr);
    page.Unlock(few);
  }
  BitmapBuffer big(4000, 4000, 12000, Bgr24, 96, 0, nullptr, false);
  unsigned char* bigRows = big.Lock(0, 4000);
  ASSERT_NE(bigRows, nullptr);
  big.Unlock(bigRows);
  BitmapBuffer bigCopy(&big);
  {
    // A shared copy must copy its rows before it is written; without the memory it gives null.
    ScopedMemoryLimit limit(qel::memory::InUse() + 1000);
    EXPECT_EQ(bigCopy.Lock(0, 1), nullptr);
  }
  const unsigned char* kept = copy.Lock(0, 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept[0], 9);
  copy.Unlock(kept);
}

// A band-sized bitmap takes the memory a released one of its size left: whatever way its rows are
// first locked (read, a few written, a copy of it written), they hold zeros and not the old rows.
TEST(BitmapBuffer, ABitmapOnAReleasedOnesMemoryReadsAsZerosUntilWritten) {
  constexpr unsigned kWidth = 1000, kHeight = 1000, kStride = 3000;  // 3 MB: a band's size
  qel::memory::ReleaseKeptMemory();
  const std::size_t before = qel::memory::InUse();
  const unsigned char* firstRows = nullptr;
  {
    BitmapBuffer old(kWidth, kHeight, kStride, Bgr24, 96, 0, nullptr, false);
    unsigned char* rows = old.Lock(0, kHeight);
    ASSERT_NE(rows, nullptr);
    std::memset(rows, 0xAB, std::size_t{kStride} * kHeight);
    old.Unlock(rows);
    firstRows = rows;
  }
  EXPECT_EQ(qel::memory::InUse(), before);

  auto allZero = [](const unsigned char* from, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      if (from[i] != 0) return false;
    return true;
  };
  BitmapBuffer page(kWidth, kHeight, kStride, Bgr24, 96, 0, nullptr, false);
  const BitmapBuffer& readOnly = page;
  const unsigned char* top = readOnly.Lock(0, 10);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top, firstRows);  // the same memory, or this test shows nothing
  EXPECT_TRUE(allZero(top, std::size_t{kStride} * 10));
  readOnly.Unlock(top);

  unsigned char* middle = page.Lock(500, 2);
  ASSERT_NE(middle, nullptr);
  EXPECT_TRUE(allZero(middle, std::size_t{kStride} * 2));
  std::memset(middle, 0x11, kStride);
  page.Unlock(middle);

  BitmapBuffer copy(&page);
  unsigned char* copied = copy.Lock(0, kHeight);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(allZero(copied, std::size_t{kStride} * 500));
  EXPECT_EQ(copied[std::size_t{kStride} * 500], 0x11);
  EXPECT_TRUE(allZero(copied + std::size_t{kStride} * 501, std::size_t{kStride} * (kHeight - 501)));
  copy.Unlock(copied);

  const unsigned char* whole = readOnly.Lock(0, kHeight);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(allZero(whole + std::size_t{kStride} * 501, std::size_t{kStride} * (kHeight - 501)));
  readOnly.Unlock(whole);
}

// Under a limit a bitmap on a released one's memory holds the old pages before its rows are
// written: they count as kept, written rows move to in use, and a reservation that needs the rest
// of the room gets it while the bitmap lives; its unwritten rows then still read as zeros.
TEST(BitmapBuffer, UnderALimitAReusedBitmapsUnwrittenPagesAreKeptRoomThatAReservationGetsBack) {
  constexpr unsigned kWidth = 1000, kHeight = 1000, kStride = 3000;
  constexpr std::size_t kBytes = std::size_t{kStride} * kHeight;
  const qel::memory::Budget& budget = qel::memory::Budget::Process();
  qel::memory::ReleaseKeptMemory();
  const std::size_t before = qel::memory::InUse();
  ScopedMemoryLimit limit(before + 2 * kBytes);
  const unsigned char* firstRows = nullptr;
  {
    BitmapBuffer old(kWidth, kHeight, kStride, Bgr24, 96, 0, nullptr, false);
    unsigned char* rows = old.Lock(0, kHeight);
    ASSERT_NE(rows, nullptr);
    std::memset(rows, 0xAB, kBytes);
    old.Unlock(rows);
    firstRows = rows;
  }
  EXPECT_EQ(budget.Kept(), kBytes);
  {
    BitmapBuffer page(kWidth, kHeight, kStride, Bgr24, 96, 0, nullptr, false);
    unsigned char* top = page.Lock(0, 10);
    ASSERT_EQ(top, firstRows);  // the same memory, or this test shows nothing
    std::memset(top, 0x22, std::size_t{kStride} * 10);
    page.Unlock(top);
    const std::size_t written = qel::memory::InUse() - before;
    EXPECT_GT(written, 0u);
    EXPECT_EQ(budget.Kept(), kBytes - written);

    const std::size_t room = 2 * kBytes - written;
    ASSERT_TRUE(qel::memory::Reserve(room));
    EXPECT_EQ(budget.Kept(), 0u);
    EXPECT_LE(qel::memory::InUse() + budget.Kept(), budget.Limit());

    const unsigned char* whole = static_cast<const BitmapBuffer&>(page).Lock(0, kHeight);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[0], 0x22);
    bool zeros = true;
    for (std::size_t i = written; i < kBytes; ++i) zeros = zeros && whole[i] == 0;
    EXPECT_TRUE(zeros);
    static_cast<const BitmapBuffer&>(page).Unlock(whole);
    qel::memory::Release(room);
  }
  EXPECT_EQ(qel::memory::InUse(), before);
  qel::memory::ReleaseKeptMemory();
  EXPECT_EQ(budget.Kept(), 0u);
}

// Threads that each hold one bitmap at a time, within a quarter of the limit, always get their
// rows however the kept mappings and the pages lent to the others' bitmaps interleave; the rows of
// each read as zeros until written, and the budget balances at the end.
TEST(BitmapBuffer, ThreadsUnderALimitAlwaysGetTheRoomThatKeptAndLentPagesHold) {
  constexpr int kThreads = 4;
  constexpr unsigned kWidth = 1000, kStride = 3000, kMostRows = 400;
  qel::memory::ReleaseKeptMemory();
  const std::size_t before = qel::memory::InUse();
  {
    ScopedMemoryLimit limit(before + kThreads * std::size_t{kStride} * kMostRows);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        for (unsigned i = 0; i < 150; ++i) {
          const unsigned rows = kMostRows - (i * 13 + static_cast<unsigned>(t) * 7) % 60;
          BitmapBuffer bitmap(kWidth, rows, kStride, Bgr24, 96, 0, nullptr, false);
          const unsigned written = rows / (2 + i % 3);
          unsigned char* top = bitmap.Lock(0, written);
          if (top == nullptr) {
            ++failures[t];
            continue;
          }
          std::memset(top, 0x5A, std::size_t{kStride} * written);
          bitmap.Unlock(top);
          const BitmapBuffer& readOnly = bitmap;
          const unsigned char* rest = readOnly.Lock(written, rows - written);
          if (rest == nullptr) {
            ++failures[t];
            continue;
          }
          for (std::size_t b = 0; b < std::size_t{kStride} * (rows - written); b += 997) {
            if (rest[b] != 0) ++failures[t];
          }
          readOnly.Unlock(rest);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    const qel::memory::Budget& budget = qel::memory::Budget::Process();
    EXPECT_LE(qel::memory::InUse() + budget.Kept(), budget.Limit());
  }
  qel::memory::ReleaseKeptMemory();
  EXPECT_EQ(qel::memory::InUse(), before);
  EXPECT_EQ(qel::memory::Budget::Process().Kept(), 0u);
}

}  // namespace

// BitmapBuffer's read-once rows: a page whose owner promised not to read it again gives its memory
// back when the one copy sharing it has read it whole, and in no other case.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "host/bitmap/BitmapBuffer.h"
#include "host/win/memory_budget.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kWidth = 300;
constexpr unsigned kHeight = 400;  // 360 000 bytes of rows: several budget chunks

BitmapBuffer* NewPage(unsigned seed = 3) {
  BitmapBuffer* page = coretest::NewBitmap(kWidth, kHeight, 0);
  coretest::FillPattern(page, seed);
  return page;
}

std::size_t PageBytes(const BitmapBuffer& page) { return std::size_t{page.stride} * page.height; }

// Reads every row of bitmap under one lock and says whether the lock was had.
bool ReadWhole(const BitmapBuffer& bitmap) {
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  if (rows == nullptr) return false;
  bitmap.Unlock(rows);
  return true;
}

bool AllZero(const BitmapBuffer& bitmap) {
  const unsigned char* rows = bitmap.Lock(0, bitmap.height);
  if (rows == nullptr) return false;
  bool zero = true;
  for (std::size_t i = 0; zero && i < PageBytes(bitmap); ++i) zero = rows[i] == 0;
  bitmap.Unlock(rows);
  return zero;
}

struct Bitmaps {
  BitmapBuffer* page = NewPage();
  BitmapBuffer* expected = NewPage();  // the same rows, never shared
  ~Bitmaps() {
    coretest::DeleteBitmap(page);
    coretest::DeleteBitmap(expected);
  }
};

TEST(BitmapDiscard, TheCopysWholeReadGivesThePromisedPageBack) {
  Bitmaps b;
  b.page->DiscardRowsAfterCopyRead();
  const std::size_t charged = qel::memory::InUse();
  {
    const BitmapBuffer copy(b.page);
    // Reading part of the page, or the owner reading it, keeps the rows.
    const unsigned char* part = copy.Lock(0, kHeight - 1);
    ASSERT_NE(part, nullptr);
    copy.Unlock(part);
    ASSERT_TRUE(ReadWhole(*b.page));
    EXPECT_EQ(qel::memory::InUse(), charged);
    EXPECT_TRUE(coretest::SameRows(b.page, b.expected));

    // The owner holding a lock keeps them too.
    const unsigned char* ownerRows = static_cast<const BitmapBuffer&>(*b.page).Lock(0, 1);
    ASSERT_NE(ownerRows, nullptr);
    ASSERT_TRUE(ReadWhole(copy));
    b.page->Unlock(ownerRows);
    EXPECT_FALSE(b.page->rowsDiscarded());
    EXPECT_EQ(qel::memory::InUse(), charged);

    ASSERT_TRUE(ReadWhole(copy));
    EXPECT_EQ(qel::memory::InUse(), charged - PageBytes(*b.page));
    EXPECT_TRUE(b.page->rowsDiscarded());
    EXPECT_TRUE(copy.rowsDiscarded());
    EXPECT_TRUE(AllZero(copy));
    EXPECT_TRUE(AllZero(*b.page));
  }
  // Written again, the rows are charged and kept as any others.
  coretest::FillPattern(b.page, 3);
  EXPECT_FALSE(b.page->rowsDiscarded());
  EXPECT_EQ(qel::memory::InUse(), charged);
  EXPECT_TRUE(coretest::SameRows(b.page, b.expected));
}

TEST(BitmapDiscard, WithoutThePromiseOrWithMoreHoldersTheRowsStay) {
  struct Case {
    const char* name;
    bool promise;
    bool secondCopy;
    bool takenBack;
    bool ownerGone;
  } cases[] = {
      {"no promise", false, false, false, false},
      {"a second copy shares the rows", true, true, false, false},
      {"the promise taken back", true, false, true, false},
      {"the owner gone before the read", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmaps b;
    if (c.promise) b.page->DiscardRowsAfterCopyRead();
    if (c.takenBack) b.page->DiscardRowsAfterCopyRead(false);
    std::optional<BitmapBuffer> copy(std::in_place, b.page);
    std::optional<BitmapBuffer> second;
    if (c.secondCopy) second.emplace(&*copy);
    if (c.ownerGone) {
      coretest::DeleteBitmap(b.page);
      b.page = nullptr;
    }
    const std::size_t charged = qel::memory::InUse();
    ASSERT_TRUE(ReadWhole(*copy));
    EXPECT_FALSE(copy->rowsDiscarded());
    EXPECT_EQ(qel::memory::InUse(), charged);
    EXPECT_TRUE(coretest::SameRows(&*copy, b.expected));
    if (second) {
      EXPECT_TRUE(coretest::SameRows(&*second, b.expected));
    }
    if (b.page != nullptr) {
      EXPECT_TRUE(coretest::SameRows(b.page, b.expected));
    }
    if (c.secondCopy) {
      // Once the second copy is gone, the one copy's whole read gives the rows back.
      second.reset();
      ASSERT_TRUE(ReadWhole(*copy));
      EXPECT_TRUE(b.page->rowsDiscarded());
      EXPECT_EQ(qel::memory::InUse(), charged - PageBytes(*copy));
    }
  }
}

TEST(BitmapDiscard, WriteLocksGiveRowsOfTheirOwnThatTheOtherSideCannotDiscard) {
  // A copy that wrote has its own rows: its reads touch neither its rows nor the owner's.
  {
    Bitmaps b;
    b.page->DiscardRowsAfterCopyRead();
    const std::size_t charged = qel::memory::InUse();
    BitmapBuffer copy(b.page);
    unsigned char* rows = copy.Lock(0, 1);
    ASSERT_NE(rows, nullptr);
    copy.Unlock(rows);
    ASSERT_TRUE(ReadWhole(copy));
    EXPECT_TRUE(coretest::SameRows(&copy, b.expected));
    EXPECT_TRUE(coretest::SameRows(b.page, b.expected));
    EXPECT_EQ(qel::memory::InUse(), charged + PageBytes(copy));
  }
  // An owner that writes while a copy shares its rows leaves them to the copy and takes its promise
  // to its own rows: the old copy keeps what it has, a new copy's whole read gives the owner's back.
  {
    Bitmaps b;
    b.page->DiscardRowsAfterCopyRead();
    const BitmapBuffer before(b.page);
    unsigned char* rows = b.page->Lock(0, 1);
    ASSERT_NE(rows, nullptr);
    b.page->Unlock(rows);
    ASSERT_TRUE(ReadWhole(before));
    EXPECT_TRUE(coretest::SameRows(&before, b.expected));
    EXPECT_FALSE(b.page->rowsDiscarded());

    const std::size_t charged = qel::memory::InUse();
    const BitmapBuffer after(b.page);
    ASSERT_TRUE(ReadWhole(after));
    EXPECT_TRUE(b.page->rowsDiscarded());
    EXPECT_FALSE(before.rowsDiscarded());
    EXPECT_EQ(qel::memory::InUse(), charged - PageBytes(*b.page));
    EXPECT_TRUE(coretest::SameRows(&before, b.expected));
  }
}

}  // namespace

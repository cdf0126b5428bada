// PixelBuffer: blocks on the budget, zeroed when asked even when a released mapping is reused, and
// under a limit mappings kept back only while in use and kept together fit, given back when a
// reservation or a lower limit needs their room.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"
#include "tests/support/test_support.h"

namespace {

using qel::memory::Budget;
using qel::memory::PixelBuffer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What is really held, in use and kept, within the limit in force.
void ExpectHeldWithinTheLimit() {
  const Budget& budget = Budget::Process();
  EXPECT_LE(budget.InUse() + budget.Kept(), budget.Limit());
}

bool AllZero(const PixelBuffer& buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer.data()[i] != 0) return false;
  }
  return true;
}

TEST(PixelBuffer, AReusedMappingComesBackZeroedAndTheBudgetBalances) {
  constexpr std::size_t kBytes = std::size_t{6} << 20;
  qel::memory::ReleaseKeptMemory();
  const std::size_t before = qel::memory::InUse();
  const std::uint8_t* first;
  {
    PixelBuffer block = PixelBuffer::Allocate(kBytes, true);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(qel::memory::InUse(), before + kBytes);
    EXPECT_TRUE(AllZero(block));
    std::memset(block.data(), 0xAB, kBytes);
    first = block.data();
  }
  EXPECT_EQ(qel::memory::InUse(), before);
  // A slightly smaller block reuses the kept mapping, wiped.
  PixelBuffer again = PixelBuffer::Allocate(kBytes - 4096, true);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.data(), first);
  EXPECT_TRUE(AllZero(again));
  EXPECT_EQ(qel::memory::InUse(), before + kBytes - 4096);
  // A block that would waste most of a kept mapping gets a fresh one.
  PixelBuffer small = PixelBuffer::Allocate(kBytes / 3, true);
  ASSERT_FALSE(small.empty());
  EXPECT_TRUE(AllZero(small));
  again.reset();
  small.reset();
  qel::memory::ReleaseKeptMemory();
  EXPECT_EQ(qel::memory::InUse(), before);
}

TEST(PixelBuffer, UnderALimitAReleasedMappingIsKeptAndReused) {
  constexpr std::size_t kBytes = 4 * kMiB;
  qel::memory::ReleaseKeptMemory();
  const std::size_t base = qel::memory::InUse();
  coretest::ScopedMemoryLimit limit(base + 2 * kBytes);
  const std::uint8_t* first;
  {
    PixelBuffer block = PixelBuffer::Allocate(kBytes, false);
    ASSERT_FALSE(block.empty());
    std::memset(block.data(), 0xCD, kBytes);
    first = block.data();
  }
  // Kept, counted apart from what is in use, and still available to plan with.
  EXPECT_EQ(Budget::Process().Kept(), kBytes);
  EXPECT_EQ(qel::memory::InUse(), base);
  EXPECT_EQ(Budget::Process().Available(), 2 * kBytes);
  ExpectHeldWithinTheLimit();

  PixelBuffer again = PixelBuffer::Allocate(kBytes, true);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.data(), first);
  EXPECT_TRUE(AllZero(again));
  EXPECT_EQ(Budget::Process().Kept(), 0u);
  EXPECT_EQ(qel::memory::InUse(), base + kBytes);
  EXPECT_TRUE(PixelBuffer::Allocate(2 * kBytes, false).empty());  // over the limit beside it
  EXPECT_EQ(qel::memory::InUse(), base + kBytes);
}

// Each step a block is taken (+) or released (-); after each, what is held stays within the limit,
// and a block that needs a kept mapping's room gets it.
TEST(PixelBuffer, UnderALimitKeptAndInUseNeverPassItAndAReservationGetsTheKeptRoom) {
  qel::memory::ReleaseKeptMemory();
  const std::size_t base = qel::memory::InUse();
  coretest::ScopedMemoryLimit limit(base + 6 * kMiB);
  PixelBuffer large = PixelBuffer::Allocate(4 * kMiB, false);
  PixelBuffer small = PixelBuffer::Allocate(2 * kMiB, false);
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(small.empty());
  std::memset(large.data(), 1, large.size());
  large.reset();
  EXPECT_EQ(Budget::Process().Kept(), 4 * kMiB);
  ExpectHeldWithinTheLimit();

  // 3 MiB does not fit beside 2 in use and 4 kept, nor would it reuse a 4 MiB mapping: the kept
  // mapping goes and the block is had.
  PixelBuffer middle = PixelBuffer::Allocate(3 * kMiB, true);
  ASSERT_FALSE(middle.empty());
  EXPECT_TRUE(AllZero(middle));
  EXPECT_EQ(Budget::Process().Kept(), 0u);
  EXPECT_EQ(qel::memory::InUse(), base + 5 * kMiB);
  ExpectHeldWithinTheLimit();

  // The same for a plain reservation on the budget.
  small.reset();
  EXPECT_EQ(Budget::Process().Kept(), 2 * kMiB);
  ASSERT_TRUE(qel::memory::Reserve(3 * kMiB));
  EXPECT_EQ(Budget::Process().Kept(), 0u);
  ExpectHeldWithinTheLimit();
  EXPECT_FALSE(qel::memory::Reserve(1));  // full: nothing kept is left to give back
  qel::memory::Release(3 * kMiB);

  // A limit lowered below what is in use: a block released then is not kept.
  {
    const qel::memory::BudgetShare share(Budget::Process(), base + 2 * kMiB);
    middle.reset();
    EXPECT_EQ(Budget::Process().Kept(), 0u);
  }
  EXPECT_EQ(qel::memory::InUse(), base);
}

TEST(PixelBuffer, LoweringTheLimitDropsOnlyTheKeptMappingsThatNoLongerFit) {
  qel::memory::ReleaseKeptMemory();
  const std::size_t base = qel::memory::InUse();
  coretest::ScopedMemoryLimit limit(base + 16 * kMiB);
  {
    PixelBuffer first = PixelBuffer::Allocate(3 * kMiB, false);
    PixelBuffer second = PixelBuffer::Allocate(6 * kMiB, false);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
  }
  EXPECT_EQ(Budget::Process().Kept(), 9 * kMiB);
  {
    coretest::ScopedMemoryLimit higher(base + 12 * kMiB);  // still fits: all stays
    EXPECT_EQ(Budget::Process().Kept(), 9 * kMiB);
  }
  {
    const qel::memory::BudgetShare share(Budget::Process(), base + 7 * kMiB);
    EXPECT_GT(Budget::Process().Kept(), 0u);
    ExpectHeldWithinTheLimit();
  }
  coretest::ScopedMemoryLimit tiny(base + kMiB);
  EXPECT_EQ(Budget::Process().Kept(), 0u);
}

// Threads that each hold at most a quarter of the limit at a time always get their blocks, however
// their kept mappings interleave, and the budget balances at the end.
TEST(PixelBuffer, ThreadsUnderALimitAlwaysGetTheRoomThatKeptMappingsHold) {
  constexpr int kThreads = 4;
  qel::memory::ReleaseKeptMemory();
  const std::size_t base = qel::memory::InUse();
  {
    coretest::ScopedMemoryLimit limit(base + kThreads * 3 * kMiB);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        for (int i = 0; i < 200; ++i) {
          const std::size_t bytes = (std::size_t{1} + static_cast<std::size_t>((i * 7 + t) % 5)) * kMiB / 2 + kMiB / 2;
          PixelBuffer block = PixelBuffer::Allocate(bytes, i % 2 == 0);
          if (block.empty()) {
            ++failures[t];
            continue;
          }
          block.data()[0] = 1;
          block.data()[bytes - 1] = 1;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    ExpectHeldWithinTheLimit();
  }
  qel::memory::ReleaseKeptMemory();
  EXPECT_EQ(qel::memory::InUse(), base);
  EXPECT_EQ(Budget::Process().Kept(), 0u);
}

}  // namespace

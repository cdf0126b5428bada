// PixelBuffer: blocks on the budget, zeroed when asked even when a released mapping is reused, and
// nothing kept back under a limit.
#include <gtest/gtest.h>

#include <cstring>

#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"
#include "tests/support/test_support.h"

namespace {

using qel::memory::PixelBuffer;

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

TEST(PixelBuffer, NothingIsKeptUnderALimit) {
  constexpr std::size_t kBytes = std::size_t{4} << 20;
  qel::memory::ReleaseKeptMemory();
  coretest::ScopedMemoryLimit limit(qel::memory::InUse() + 2 * kBytes);
  {
    PixelBuffer block = PixelBuffer::Allocate(kBytes, false);
    ASSERT_FALSE(block.empty());
    std::memset(block.data(), 0xCD, kBytes);
  }
  // Not asked to be zeroed: a fresh mapping reads zeros, a reused one would hold the old bytes.
  PixelBuffer fresh = PixelBuffer::Allocate(kBytes, false);
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(AllZero(fresh));
  EXPECT_TRUE(PixelBuffer::Allocate(3 * kBytes, false).empty());  // over the limit
}

}  // namespace

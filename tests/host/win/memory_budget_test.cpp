// The memory budget as its users see it: rows that fit in what is left, reservations refused past
// the limit in force, and shares that lower it for as long as they live and nest.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"

using qel::memory::Budget;
using qel::memory::BudgetShare;
using qel::memory::ScopedLimit;

namespace {

class MemoryBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::memory::ReleaseKeptMemory();
    base_ = budget_.InUse();
  }
  Budget& budget_ = Budget::Process();
  std::size_t base_ = 0;
};

TEST_F(MemoryBudget, RowsThatFitFollowWhatIsLeftUnderTheLimit) {
  ScopedLimit unlimited(0);
  EXPECT_EQ(budget_.Available(), SIZE_MAX);
  EXPECT_EQ(budget_.RowsThatFit(3000, 8), SIZE_MAX);

  ScopedLimit limit(base_ + 10000);
  EXPECT_EQ(budget_.RowsThatFit(1000), 10u);
  EXPECT_EQ(budget_.RowsThatFit(1000, 3), 3u);
  EXPECT_EQ(budget_.RowsThatFit(20000), 0u);
  ASSERT_TRUE(budget_.Reserve(6500));
  EXPECT_EQ(budget_.RowsThatFit(1000), 3u);
  EXPECT_FALSE(budget_.Reserve(3501));  // nothing taken when refused
  EXPECT_EQ(budget_.InUse(), base_ + 6500);
  budget_.Release(6500);
  EXPECT_EQ(budget_.RowsThatFit(1000), 10u);
}

TEST_F(MemoryBudget, AShareLowersTheLimitWhileItLivesAndSharesNest) {
  ScopedLimit limit(base_ + 100000);
  {
    const BudgetShare share(budget_, base_ + 8000);
    EXPECT_EQ(budget_.Limit(), base_ + 8000);
    EXPECT_EQ(budget_.ProcessLimit(), base_ + 100000);
    EXPECT_FALSE(budget_.Reserve(9000));
    {
      const BudgetShare inner(budget_, base_ + 4000);
      EXPECT_EQ(budget_.RowsThatFit(1000), 4u);
      const BudgetShare higher(budget_, base_ + 50000);  // a share never raises the limit in force
      EXPECT_EQ(budget_.Limit(), base_ + 4000);
    }
    EXPECT_EQ(budget_.Limit(), base_ + 8000);
    // The process's limit may change meanwhile; the lower of the two holds.
    budget_.SetLimit(base_ + 6000);
    EXPECT_EQ(budget_.Limit(), base_ + 6000);
    budget_.SetLimit(base_ + 100000);
    EXPECT_EQ(budget_.Limit(), base_ + 8000);
  }
  EXPECT_EQ(budget_.Limit(), base_ + 100000);
  ASSERT_TRUE(budget_.Reserve(9000));
  budget_.Release(9000);

  ScopedLimit unlimited(0);
  {
    const BudgetShare share(budget_, base_ + 8000);  // a share under no limit is the limit
    EXPECT_EQ(budget_.Limit(), base_ + 8000);
    const BudgetShare none(budget_, 0);  // 0 asks for nothing
    EXPECT_EQ(budget_.Limit(), base_ + 8000);
  }
  EXPECT_EQ(budget_.Limit(), 0u);
}

}  // namespace

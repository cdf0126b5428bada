// The parts of the budget that each platform shares: the rows that fit, and a share's span.
#include <cstdint>

#include "host/win/memory_budget.h"

namespace qel::memory {

std::size_t Budget::RowsThatFit(std::size_t rowBytes, std::size_t copies) const {
  const std::size_t available = Available();
  if (available == SIZE_MAX) return SIZE_MAX;
  const std::size_t perRow = rowBytes == 0 ? 1 : rowBytes;
  const std::size_t times = copies == 0 ? 1 : copies;
  return available / perRow / times;
}

BudgetShare::BudgetShare(Budget& budget, std::size_t bytes) : budget_(budget), previous_(budget.shareLimit_.load()) {
  const std::size_t inForce = budget.Limit();
  if (bytes == 0 || (inForce != 0 && bytes >= inForce)) return;
  budget.SetShareLimit(bytes);
  active_ = true;
}

BudgetShare::~BudgetShare() {
  if (active_) budget_.SetShareLimit(previous_);
}

}  // namespace qel::memory

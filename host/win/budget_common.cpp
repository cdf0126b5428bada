// The parts of the budget that each platform shares: the limits and the one in force, what is
// available under it, the rows that fit, and a share's span. How a limit takes effect on the
// platform's allocators (Enforce) is each platform's own.
#include <cstdint>

#include "host/win/memory_budget.h"

namespace qel::memory {
namespace {

std::size_t Lower(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

}  // namespace

void Budget::SetLimit(std::size_t bytes) {
  processLimit_.store(bytes);
  Apply();
}

std::size_t Budget::SetShareLimit(std::size_t bytes) {
  const std::size_t previous = shareLimit_.exchange(bytes);
  Apply();
  return previous;
}

void Budget::Apply() {
  const std::size_t limit = Lower(processLimit_.load(), shareLimit_.load());
  limit_.store(limit);
  Enforce(limit);
}

std::size_t Budget::Limit() const { return limit_.load(); }
void Budget::SetReclaimer(Reclaimer reclaimer) { reclaimer_.store(reclaimer); }

std::size_t Budget::Available() const {
  const std::size_t limit = limit_.load(std::memory_order_relaxed);
  if (limit == 0) return SIZE_MAX;
  const std::size_t used = InUse();
  return used < limit ? limit - used : 0;
}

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

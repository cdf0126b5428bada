// The cap is a lower limit of the process's memory budget, set for the page and put back after.
#include "engine/page/memory_cap.h"

#include <algorithm>

#include "host/win/memory_budget.h"

namespace qel::engine {

MemoryCap::MemoryCap(std::size_t pageBytes, bool lowMemory) : previous_(qel::memory::Limit()) {
  constexpr std::size_t kWorthIt = std::size_t{8} << 20;
  constexpr std::size_t kMargin = std::size_t{8} << 20;
  if (pageBytes < kWorthIt) return;
  const std::size_t inUse = qel::memory::InUse();
  const bool spoolsAnyway = previous_ != 0 && previous_ - std::min(previous_, inUse) < 3 * pageBytes + kMargin;
  if (!lowMemory && !spoolsAnyway) return;
  const std::size_t cap = inUse + pageBytes / 8 * 3 + kMargin;
  if (previous_ == 0 || cap < previous_) {
    qel::memory::SetLimit(cap);
    active_ = true;
  }
}

MemoryCap::~MemoryCap() {
  if (active_) qel::memory::SetLimit(previous_);
}

}  // namespace qel::engine

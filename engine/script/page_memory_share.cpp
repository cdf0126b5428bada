// PageShareBytes: the page, three eighths of a page and a margin, over what is in use.
#include "engine/script/page_memory_share.h"

#include <algorithm>

namespace qel::engine {

std::size_t PageShareBytes(const memory::Budget& budget, std::size_t pageBytes, bool lowMemory) {
  constexpr std::size_t kWorthIt = std::size_t{8} << 20;
  constexpr std::size_t kMargin = std::size_t{8} << 20;
  if (pageBytes < kWorthIt) return 0;
  const std::size_t limit = budget.Limit();
  const std::size_t inUse = budget.InUse();
  const bool spoolsAnyway = limit != 0 && limit - std::min(limit, inUse) < 3 * pageBytes + kMargin;
  if (!lowMemory && !spoolsAnyway) return 0;
  return inUse + pageBytes / 8 * 3 + kMargin;
}

}  // namespace qel::engine

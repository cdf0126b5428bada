// Every fuzz target runs under the process's memory budget, set before the first input: what the
// decoders and renders draw on it is refused past it, so memory that a run takes beyond it (and
// beyond the process's fixed cost) went around the budget, and is a find. libFuzzer watches it
// through -rss_limit_mb and -malloc_limit_mb (scripts/fuzz.sh); the replayer after each input.
#pragma once

#include <cstddef>

namespace qel::fuzz {

constexpr std::size_t kBudgetBytes = std::size_t{256} << 20;
// The process's own: code, libraries, fonts, Lua; not drawn on the budget.
constexpr std::size_t kFixedCostBytes = std::size_t{48} << 20;

}  // namespace qel::fuzz

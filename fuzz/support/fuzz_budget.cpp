// Sets the memory budget when the target loads, before libFuzzer or the replayer runs an input.
#include "fuzz/support/fuzz_budget.h"

#include "host/win/memory_budget.h"

namespace {
const bool budgetSet = [] {
  qel::memory::SetLimit(qel::fuzz::kBudgetBytes);
  return true;
}();
}  // namespace

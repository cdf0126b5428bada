// Memory a decoding library takes for a file, drawn on the process's memory budget before it is
// taken: a malloc for the libraries that accept one, and a reservation held for the life of a
// library object whose own allocations can only be foreseen (an animation's canvases, say).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::codecs::detail {

// malloc and free that charge the budget; null (nothing taken) when the budget says no.
void* BudgetedMalloc(std::size_t bytes);
void BudgetedFree(void* memory);
// The bytes a block of BudgetedMalloc's holds on the budget.
std::size_t BudgetedBytes(const void* memory);

// Bytes held on the budget while the object lives; empty when they did not fit.
class BudgetReservation {
 public:
  BudgetReservation() = default;
  explicit BudgetReservation(std::uint64_t bytes);
  BudgetReservation(BudgetReservation&& other) noexcept;
  BudgetReservation& operator=(BudgetReservation&& other) noexcept;
  BudgetReservation(const BudgetReservation&) = delete;
  BudgetReservation& operator=(const BudgetReservation&) = delete;
  ~BudgetReservation();
  explicit operator bool() const { return held_; }

 private:
  std::size_t bytes_ = 0;
  bool held_ = false;
};

// The largest block a library may take for one allocation now: what the budget has left under its
// limit (or cap, when no limit is set or more is left).
std::size_t LargestAllocationWithin(std::size_t cap);

}  // namespace qel::codecs::detail

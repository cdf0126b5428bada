// The process-wide budget for pixel memory: BitmapBuffer rows, GDI+ bitmap memory and GlobalAlloc
// all draw on it. Unlimited unless the host sets a limit; over the limit an allocation is refused.
#pragma once

#include <cstddef>

namespace qel::memory {

// Sets the limit in bytes; 0 means unlimited. Memory already in use stays in use.
void SetLimit(std::size_t bytes);
std::size_t Limit();
std::size_t InUse();
// The largest amount in use at once since the last ResetPeak.
std::size_t Peak();
void ResetPeak();

// Takes bytes from the budget; false (and nothing taken) when that would pass the limit even after
// the reclaimer, if one is set, gave back what it keeps.
bool Reserve(std::size_t bytes);
void Release(std::size_t bytes);

// Memory held only to save work later (caches) and counted on the budget: the reclaimer gives it
// back when a reservation would otherwise be refused, so that keeping it never makes one fail. It
// must not reserve memory itself. Null removes it.
using Reclaimer = void (*)();
void SetReclaimer(Reclaimer reclaimer);

// Sets a limit for as long as the object lives, then puts the earlier one back.
class ScopedLimit {
 public:
  explicit ScopedLimit(std::size_t bytes) : previous_(Limit()) { SetLimit(bytes); }
  ~ScopedLimit() { SetLimit(previous_); }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace qel::memory

// The process-wide pixel-memory budget: one atomic counter against an optional limit.
#include "host/win/memory_budget.h"

#include <atomic>

#include "host/win/pixel_buffer.h"

namespace qel::memory {
namespace {
// Counts reserved bytes without a lock, against a limit where 0 means none. Reserve tries once,
// then lets the reclaimer hand bytes back through Release and tries a last time. Release must get
// the same byte count that was reserved, as only the total is kept.
std::atomic<std::size_t> limit_bytes{0};
std::atomic<std::size_t> in_use_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<Reclaimer> reclaimer{nullptr};
// Per thread: a Reserve made from within the reclaimer fails instead of calling it again.
thread_local bool reclaiming = false;

void NotePeak(std::size_t now) {
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has noted a higher value.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

bool TryReserve(std::size_t bytes) {
  std::size_t current = in_use_bytes.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t limit = limit_bytes.load(std::memory_order_relaxed);
    // Tested before the sum below, which therefore cannot wrap.
    if (bytes > SIZE_MAX - current) return false;
    if (limit != 0 && current + bytes > limit) return false;
    if (in_use_bytes.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed)) {
      NotePeak(current + bytes);
      return true;
    }
  }
}
}  // namespace

void SetLimit(std::size_t bytes) {
  // Stored before the kept mappings go, because KeepMapping refuses new ones once it reads a
  // nonzero limit.
  limit_bytes.store(bytes);
  // Memory kept back for reuse is held but not counted: under a limit it goes.
  if (bytes != 0) ReleaseKeptMemory();
}
std::size_t Limit() { return limit_bytes.load(); }
std::size_t InUse() { return in_use_bytes.load(); }
std::size_t Peak() { return peak_bytes.load(); }
void ResetPeak() { peak_bytes.store(in_use_bytes.load()); }

bool Reserve(std::size_t bytes) {
  if (TryReserve(bytes)) return true;
  const Reclaimer giveBack = reclaimer.load();
  if (giveBack == nullptr || reclaiming) return false;
  reclaiming = true;
  giveBack();
  reclaiming = false;
  return TryReserve(bytes);
}

void SetReclaimer(Reclaimer giveBack) { reclaimer.store(giveBack); }

void Release(std::size_t bytes) { in_use_bytes.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace qel::memory

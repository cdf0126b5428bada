// The process's pixel-memory budget: one atomic counter against the limit in force.
#include "host/win/memory_budget.h"

#include <cstdint>

#include "host/win/pixel_buffer.h"

namespace qel::memory {
namespace {

thread_local bool reclaiming = false;

void NotePeak(std::atomic<std::size_t>& peak, std::size_t now) {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

std::size_t Lower(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

}  // namespace

Budget& Budget::Process() {
  static Budget budget;
  return budget;
}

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
  // Memory kept back for reuse is held but not counted: under a limit it goes.
  if (limit != 0) ReleaseKeptMemory();
}

std::size_t Budget::Limit() const { return limit_.load(); }
std::size_t Budget::InUse() const { return inUse_.load(); }
std::size_t Budget::Peak() const { return peak_.load(); }
void Budget::ResetPeak() { peak_.store(inUse_.load()); }

std::size_t Budget::Available() const {
  const std::size_t limit = limit_.load(std::memory_order_relaxed);
  if (limit == 0) return SIZE_MAX;
  const std::size_t used = inUse_.load(std::memory_order_relaxed);
  return used < limit ? limit - used : 0;
}

bool Budget::Reserve(std::size_t bytes) {
  const auto take = [&] {
    std::size_t current = inUse_.load(std::memory_order_relaxed);
    for (;;) {
      const std::size_t limit = limit_.load(std::memory_order_relaxed);
      if (bytes > SIZE_MAX - current) return false;
      if (limit != 0 && current + bytes > limit) return false;
      if (inUse_.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed)) {
        NotePeak(peak_, current + bytes);
        return true;
      }
    }
  };
  if (take()) return true;
  const Reclaimer giveBack = reclaimer_.load();
  if (giveBack == nullptr || reclaiming) return false;
  reclaiming = true;
  giveBack();
  reclaiming = false;
  return take();
}

void Budget::Release(std::size_t bytes) { inUse_.fetch_sub(bytes, std::memory_order_relaxed); }

void Budget::SetReclaimer(Reclaimer giveBack) { reclaimer_.store(giveBack); }

}  // namespace qel::memory

// The process's pixel-memory budget: what is held (in use, and kept back for reuse) in one atomic
// counter against the limit in force, with in use and kept also counted apart for their readers.
#include "host/win/memory_budget.h"

#include <cstdint>

#include "host/win/pixel_buffer.h"

namespace qel::memory {
namespace {

// Per thread: a Reserve made from within the reclaimer fails instead of calling it again.
thread_local bool reclaiming = false;

void NotePeak(std::atomic<std::size_t>& peak, std::size_t now) {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

Budget& Budget::Process() {
  static Budget budget;
  return budget;
}

void Budget::Enforce(std::size_t limit) {
  // Kept memory goes only as far as the new limit needs its room.
  const std::size_t held = held_.load();
  if (limit != 0 && held > limit) GiveBackKeptMemory(held - limit);
}

std::size_t Budget::InUse() const { return inUse_.load(); }
std::size_t Budget::Kept() const { return kept_.load(); }
std::size_t Budget::Peak() const { return peak_.load(); }
void Budget::ResetPeak() { peak_.store(inUse_.load()); }

bool Budget::Reserve(std::size_t bytes) {
  const auto take = [&] {
    std::size_t current = held_.load(std::memory_order_relaxed);
    for (;;) {
      const std::size_t limit = limit_.load(std::memory_order_relaxed);
      if (bytes > SIZE_MAX - current) return false;
      if (limit != 0 && current + bytes > limit) return false;
      if (held_.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed)) {
        NotePeak(peak_, inUse_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
        return true;
      }
    }
  };
  if (take()) return true;
  // Kept memory first: it is held only to save work. Nothing reserves under the kept list's lock
  // nor under a bitmap's, which the giving back takes. Another thread may take the room given back
  // before this one does: then more goes, while any kept memory can be given back.
  for (;;) {
    const std::size_t limit = limit_.load(std::memory_order_relaxed);
    const std::size_t held = held_.load(std::memory_order_relaxed);
    if (limit == 0 || kept_.load(std::memory_order_relaxed) == 0 || bytes > SIZE_MAX - held) break;
    if (GiveBackKeptMemory(held + bytes > limit ? held + bytes - limit : 1) == 0) break;
    if (take()) return true;
  }
  const Reclaimer giveBack = reclaimer_.load();
  if (giveBack == nullptr || reclaiming) return false;
  reclaiming = true;
  giveBack();
  reclaiming = false;
  return take();
}

void Budget::Release(std::size_t bytes) {
  inUse_.fetch_sub(bytes, std::memory_order_relaxed);
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool Budget::MoveToKept(std::size_t inUseBytes, std::size_t wasKept, std::size_t keptBytes) {
  std::size_t current = held_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t limit = limit_.load(std::memory_order_relaxed);
    const std::size_t after = current - inUseBytes - wasKept + keptBytes;
    if (limit != 0 && after > limit) return false;
    if (held_.compare_exchange_weak(current, after, std::memory_order_relaxed)) break;
  }
  kept_.fetch_add(keptBytes - wasKept, std::memory_order_relaxed);
  inUse_.fetch_sub(inUseBytes, std::memory_order_relaxed);
  return true;
}

void Budget::TakeFromKept(std::size_t keptBytes, std::size_t inUseBytes) {
  // Callers bring no more into use than stops being kept, so what is held never grows here.
  held_.fetch_sub(keptBytes - inUseBytes, std::memory_order_relaxed);
  kept_.fetch_sub(keptBytes, std::memory_order_relaxed);
  NotePeak(peak_, inUse_.fetch_add(inUseBytes, std::memory_order_relaxed) + inUseBytes);
}

void Budget::DropKept(std::size_t keptBytes) {
  kept_.fetch_sub(keptBytes, std::memory_order_relaxed);
  held_.fetch_sub(keptBytes, std::memory_order_relaxed);
}

}  // namespace qel::memory

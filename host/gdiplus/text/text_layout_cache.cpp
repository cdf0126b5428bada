// One entry, keyed by everything the layout depends on; the face is compared by identity, and the
// entry holds it so it stays open while it is kept.
#include "host/gdiplus/text/text_layout_cache.h"

#include <atomic>
#include <mutex>
#include <string>

#include "host/gdiplus/gdiplus_diagnostics.h"

namespace qel::gdiplus {
namespace {

// Answers a repeated layout request from a single kept entry, guarded by one mutex. A miss lays
// the text out with the mutex free, then takes it again to replace the entry. Callers share the
// const layout, so one they hold outlives both its replacement and DropTextLayoutCache.
struct Entry {
  std::u16string text;
  LayoutFont font;
  bool vertical = false;
  std::shared_ptr<const TextLayout> layout;
};

struct Cache {
  std::mutex mutex;
  Entry entry;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

std::atomic<std::size_t> layoutsMade{0};

bool Matches(const Entry& entry, const char16_t* text, std::size_t length, const LayoutFont& font, bool vertical) {
  // The null test matters for a fresh or dropped entry, whose empty text could otherwise match a
  // request of length 0. Sizes are compared exactly.
  return entry.layout != nullptr && entry.vertical == vertical && entry.font.face == font.face &&
         entry.font.pixelEm == font.pixelEm && entry.font.bold == font.bold && entry.font.italic == font.italic &&
         entry.text.compare(0, std::u16string::npos, text, length) == 0;
}

}  // namespace

std::size_t TextLayoutsMadeCount() { return layoutsMade.load(); }

std::shared_ptr<const TextLayout> CachedLayout(const char16_t* text, std::size_t length, const LayoutFont& font,
                                               bool vertical) {
  Cache& cache = TheCache();
  {
    std::lock_guard guard(cache.mutex);
    if (Matches(cache.entry, text, length, font, vertical)) return cache.entry.layout;
  }
  // Two threads that miss together both do this work, and the later one's entry stays. If it
  // throws, the old entry is kept and nothing is counted.
  auto layout = std::make_shared<const TextLayout>(LayOutText(text, length, font, vertical));
  layoutsMade.fetch_add(1);
  Entry fresh{std::u16string(text, length), font, vertical, layout};
  std::lock_guard guard(cache.mutex);
  cache.entry = std::move(fresh);
  return layout;
}

void DropTextLayoutCache() {
  // Declared before the guard, so it is destroyed after the mutex is released and the old layout
  // is freed outside the lock.
  Entry old;
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  std::swap(old, cache.entry);
}

}  // namespace qel::gdiplus

// One list in order of use (most recent first) and an index of it by key, under one mutex. Nothing
// kept is destroyed under the mutex, and nothing under it draws on the memory budget, so that the
// budget's reclaimer (DropRasterCache) can run from any allocation on any thread.
#include "host/gdiplus/text/glyph_mask_cache.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/win/memory_budget.h"

namespace qel::gdiplus {
namespace {

constexpr std::size_t kDefaultBudget = std::size_t{32} << 20;

struct Entry {
  std::string key;
  std::shared_ptr<const KeptRaster> raster;
  std::size_t bytes = 0;
};

struct Cache {
  std::mutex mutex;
  std::list<Entry> byUse;
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  std::size_t bytes = 0;
  std::size_t budget = kDefaultBudget;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

std::size_t EffectiveBudget(const Cache& cache) {
  const std::size_t limit = memory::Limit();
  return limit != 0 ? std::min(cache.budget, limit / 8) : cache.budget;
}

// Moves the least recently used entries out until the cache holds at most budget bytes.
void PutOutPast(Cache& cache, std::size_t budget, std::vector<Entry>& out) {
  while (cache.bytes > budget && !cache.byUse.empty()) {
    out.push_back(std::move(cache.byUse.back()));
    cache.byUse.pop_back();
    cache.index.erase(out.back().key);
    cache.bytes -= out.back().bytes;
  }
}

}  // namespace

std::shared_ptr<const KeptRaster> FindKeptRaster(const RasterKey& key) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  const auto found = cache.index.find(key.bytes());
  if (found == cache.index.end()) return nullptr;
  cache.byUse.splice(cache.byUse.begin(), cache.byUse, found->second);
  return found->second->raster;
}

void KeepRaster(const RasterKey& key, std::shared_ptr<const KeptRaster> raster) {
  static std::once_flag reclaimerSet;
  std::call_once(reclaimerSet, [] { memory::SetReclaimer(&DropRasterCache); });
  if (raster == nullptr) return;
  Cache& cache = TheCache();
  const std::size_t bytes = raster->bytes() + key.bytes().size() + sizeof(Entry);
  std::vector<Entry> out;  // destroyed after the mutex is released
  try {
    out.reserve(4);
    std::lock_guard guard(cache.mutex);
    const std::size_t budget = EffectiveBudget(cache);
    if (bytes > budget || cache.index.count(key.bytes()) != 0) return;
    cache.byUse.push_front(Entry{key.bytes(), std::move(raster), bytes});
    try {
      cache.index.emplace(key.bytes(), cache.byUse.begin());
    } catch (...) {
      cache.byUse.pop_front();
      throw;
    }
    cache.bytes += bytes;
    PutOutPast(cache, budget, out);
  } catch (const std::bad_alloc&) {
    // Keeping is only a saving: without room for the entry, the raster is made again when needed.
  }
}

void SetRasterCacheBudget(std::size_t bytes) {
  Cache& cache = TheCache();
  std::vector<Entry> out;
  std::lock_guard guard(cache.mutex);
  cache.budget = bytes;
  PutOutPast(cache, bytes, out);
  // out goes after the mutex: it was declared first.
}

std::size_t RasterCacheBudget() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  return cache.budget;
}

std::size_t RasterCacheBytes() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  return cache.bytes;
}

void DropRasterCache() {
  Cache& cache = TheCache();
  std::list<Entry> out;
  std::lock_guard guard(cache.mutex);
  cache.index.clear();
  out.swap(cache.byUse);
  cache.bytes = 0;
}

}  // namespace qel::gdiplus

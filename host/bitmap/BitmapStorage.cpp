// Row storage on an anonymous mapping: untouched pages read as zeros and cost nothing, so a page's
// budget is charged chunk by chunk as its rows are first written. Bitmaps of a band's size come and
// go once per band: their mappings are kept back on release (see pixel_buffer.h) and taken by the
// next storage of about that size, whose chunks are then cleared as they are first locked. Under a
// limit a storage takes none: the former owner's pages would be held before its chunks are charged,
// so it maps fresh pages, charged as written, and a kept mapping gives way when its room is needed.
#include "host/bitmap/BitmapStorage.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"

namespace {

// Smaller mappings fault in few pages; larger ones are pages, each its own.
constexpr std::size_t kSmallestKept = std::size_t{256} << 10;
constexpr std::size_t kLargestKept = std::size_t{32} << 20;

bool Keepable(std::size_t bytes) { return bytes >= kSmallestKept && bytes <= kLargestKept; }

}  // namespace

std::shared_ptr<BitmapStorage> BitmapStorage::Reserve(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  std::size_t mappedBytes = bytes;
  const bool mayReuse = Keepable(bytes) && qel::memory::Limit() == 0;
  std::uint8_t* reused = mayReuse ? qel::memory::TakeKeptMapping(bytes, 0, mappedBytes) : nullptr;
  void* block = reused;
  if (block == nullptr) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Huge pages cut the page faults of page-sized bitmaps where the system offers them.
    madvise(block, bytes, MADV_HUGEPAGE);
  }
  try {
    std::shared_ptr<BitmapStorage> storage(new BitmapStorage(static_cast<std::uint8_t*>(block), bytes));
    storage->mappedBytes_ = mappedBytes;
    if (reused != nullptr) {
      // Every chunk may hold the former owner's rows until it is cleared.
      storage->stale_.assign(storage->charged_.size(), true);
      storage->staleChunks_ = storage->charged_.size();
    }
    return storage;
  } catch (const std::bad_alloc&) {
    munmap(block, mappedBytes);
    return nullptr;
  }
}

BitmapStorage::~BitmapStorage() {
  if (Keepable(bytes_) && qel::memory::KeepMapping(data_, mappedBytes_, chargedBytes_)) return;
  munmap(data_, mappedBytes_);
  qel::memory::Release(chargedBytes_);
}

bool BitmapStorage::Charge(std::size_t offset, std::size_t length) {
  if (length == 0 || offset >= bytes_) return true;
  const std::size_t first = offset / kChunkBytes;
  const std::size_t last = (offset + length - 1 < bytes_ ? offset + length - 1 : bytes_ - 1) / kChunkBytes;
  std::size_t needed = 0;
  for (std::size_t chunk = first; chunk <= last; ++chunk) {
    if (!charged_[chunk]) needed += ChunkLength(chunk);
  }
  if (needed == 0) return true;
  if (!qel::memory::Reserve(needed)) return false;
  for (std::size_t chunk = first; chunk <= last; ++chunk) charged_[chunk] = true;
  chargedBytes_ += needed;
  discarded_ = false;
  ClearStale(offset, length);
  return true;
}

bool BitmapStorage::Discard() {
  if (madvise(data_, bytes_, MADV_DONTNEED) != 0) return false;
  std::fill(charged_.begin(), charged_.end(), false);
  stale_.clear();
  staleChunks_ = 0;
  qel::memory::Release(chargedBytes_);
  chargedBytes_ = 0;
  discarded_ = true;
  return true;
}

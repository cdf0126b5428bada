// Row storage on an anonymous mapping: untouched pages read as zeros and cost nothing, so a page's
// budget is charged chunk by chunk as its rows are first written.
#include "host/bitmap/BitmapStorage.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "host/win/memory_budget.h"

std::shared_ptr<BitmapStorage> BitmapStorage::Reserve(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Huge pages cut the page faults of page-sized bitmaps where the system offers them.
  madvise(block, bytes, MADV_HUGEPAGE);
  try {
    return std::shared_ptr<BitmapStorage>(new BitmapStorage(static_cast<std::uint8_t*>(block), bytes));
  } catch (const std::bad_alloc&) {
    munmap(block, bytes);
    return nullptr;
  }
}

BitmapStorage::~BitmapStorage() {
  munmap(data_, bytes_);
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
  return true;
}

bool BitmapStorage::Discard() {
  if (madvise(data_, bytes_, MADV_DONTNEED) != 0) return false;
  std::fill(charged_.begin(), charged_.end(), false);
  qel::memory::Release(chargedBytes_);
  chargedBytes_ = 0;
  discarded_ = true;
  return true;
}

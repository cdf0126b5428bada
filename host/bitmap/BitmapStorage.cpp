// Row storage on an anonymous mapping: untouched pages read as zeros and cost nothing, so a page's
// budget is charged chunk by chunk as its rows are first written. Bitmaps of a band's size come and
// go once per band: their mappings are kept back on release (see pixel_buffer.h) and taken by the
// next storage of about that size, whose chunks are then cleared as they are first locked. Until a
// chunk is charged, its former owner's pages stay counted as kept, lent to the storage: a
// reservation that needs their room has them given back (unmapped from the chunk, read as zeros).
#include "host/bitmap/BitmapStorage.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "host/win/memory_budget.h"
#include "host/win/pixel_buffer.h"

namespace {

// Smaller mappings fault in few pages; larger ones are pages, each its own.
constexpr std::size_t kSmallestKept = std::size_t{256} << 10;
constexpr std::size_t kLargestKept = std::size_t{32} << 20;

bool Keepable(std::size_t bytes) { return bytes >= kSmallestKept && bytes <= kLargestKept; }

// The storages that lend kept pages. A storage is taken off under lendersMutex before it goes, so
// the giver below never meets one that is ending.
std::mutex lendersMutex;
std::vector<BitmapStorage*> lenders;  // guarded by lendersMutex

std::size_t GiveBackLentMemory(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(lendersMutex);
  std::size_t gone = 0;
  for (BitmapStorage* storage : lenders) {
    if (gone >= bytes) break;
    gone += storage->GiveBackLent();
  }
  return gone;
}

bool Lend(BitmapStorage* storage) {
  static std::once_flag giverSet;
  std::call_once(giverSet, [] { qel::memory::SetLentMemoryGiver(&GiveBackLentMemory); });
  std::lock_guard<std::mutex> hold(lendersMutex);
  try {
    lenders.push_back(storage);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void StopLending(BitmapStorage* storage) {
  std::lock_guard<std::mutex> hold(lendersMutex);
  lenders.erase(std::remove(lenders.begin(), lenders.end(), storage), lenders.end());
}

}  // namespace

std::shared_ptr<BitmapStorage> BitmapStorage::Reserve(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  std::size_t mappedBytes = bytes;
  std::uint8_t* reused = Keepable(bytes) ? qel::memory::TakeKeptMapping(bytes, 0, bytes, mappedBytes) : nullptr;
  void* block = reused;
  if (block == nullptr) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Huge pages cut the page faults of page-sized bitmaps where the system offers them.
    madvise(block, bytes, MADV_HUGEPAGE);
  }
  std::shared_ptr<BitmapStorage> storage;
  try {
    // Every chunk of a kept mapping may hold the former owner's rows until it is cleared.
    const std::size_t chunks = reused != nullptr ? (bytes + kChunkBytes - 1) / kChunkBytes : 0;
    std::vector<bool> stale(chunks, true);
    std::vector<bool> lent(chunks, true);
    storage.reset(new BitmapStorage(static_cast<std::uint8_t*>(block), bytes));
    storage->mappedBytes_ = mappedBytes;
    storage->stale_ = std::move(stale);
    storage->lent_ = std::move(lent);
  } catch (const std::bad_alloc&) {
    munmap(block, mappedBytes);
    if (reused != nullptr) qel::memory::Budget::Process().DropKept(bytes);
    return nullptr;
  }
  if (reused != nullptr) {
    storage->staleChunks_ = storage->charged_.size();
    storage->lentBytes_ = bytes;
    storage->lending_ = Lend(storage.get());
    // Not listed, its pages could not be given back: they go now and the rows read as zeros.
    if (!storage->lending_) storage->GiveBackLent();
  }
  return storage;
}

BitmapStorage::~BitmapStorage() {
  if (lending_) StopLending(this);
  const std::size_t lent = lentBytes_.load();
  if (Keepable(bytes_) && qel::memory::KeepMapping(data_, mappedBytes_, chargedBytes_, lent)) return;
  munmap(data_, mappedBytes_);
  qel::memory::Release(chargedBytes_);
  if (lent != 0) qel::memory::Budget::Process().DropKept(lent);
}

bool BitmapStorage::Charge(std::size_t offset, std::size_t length) {
  if (length == 0 || offset >= bytes_) return true;
  std::unique_lock<std::mutex> hold = HoldWhileLent();
  const std::size_t first = offset / kChunkBytes;
  const std::size_t last = (offset + length - 1 < bytes_ ? offset + length - 1 : bytes_ - 1) / kChunkBytes;
  std::size_t needed = 0;
  std::size_t fromLent = 0;
  for (std::size_t chunk = first; chunk <= last; ++chunk) {
    if (charged_[chunk]) continue;
    if (!lent_.empty() && lent_[chunk]) fromLent += ChunkLength(chunk);
    else needed += ChunkLength(chunk);
  }
  if (needed == 0 && fromLent == 0) return true;
  // While any chunk is lent every uncharged one is (lent pages go back all at once), so a
  // reservation here finds nothing lent: the lock goes first, as a reservation may wait for others.
  if (needed != 0) {
    if (hold.owns_lock()) hold.unlock();
    if (!qel::memory::Reserve(needed)) return false;
  }
  for (std::size_t chunk = first; chunk <= last; ++chunk) {
    charged_[chunk] = true;
    if (!lent_.empty()) lent_[chunk] = false;
  }
  if (fromLent != 0) {
    qel::memory::Budget::Process().TakeFromKept(fromLent, fromLent);
    lentBytes_ -= fromLent;
  }
  chargedBytes_ += needed + fromLent;
  discarded_ = false;
  ClearStaleLocked(offset, length);
  return true;
}

std::size_t BitmapStorage::GiveBackLent() {
  // Whoever holds this lock waits for nothing while holding it, so waiting here is safe.
  std::lock_guard<std::mutex> hold(lentMutex_);
  if (lentBytes_.load() == 0) return 0;
  std::size_t gone = 0;
  for (std::size_t chunk = 0; chunk < lent_.size(); ++chunk) {
    if (!lent_[chunk]) continue;
    // Uncharged, so nobody writes it: once unmapped it reads as zeros and holds nothing.
    madvise(data_ + chunk * kChunkBytes, ChunkLength(chunk), MADV_DONTNEED);
    lent_[chunk] = false;
    if (stale_[chunk]) {
      stale_[chunk] = false;
      --staleChunks_;
    }
    gone += ChunkLength(chunk);
  }
  lentBytes_ -= gone;
  qel::memory::Budget::Process().DropKept(gone);
  return gone;
}

bool BitmapStorage::Discard() {
  std::unique_lock<std::mutex> hold = HoldWhileLent();
  if (madvise(data_, bytes_, MADV_DONTNEED) != 0) return false;
  std::fill(charged_.begin(), charged_.end(), false);
  stale_.clear();
  staleChunks_ = 0;
  lent_.clear();
  qel::memory::Budget::Process().DropKept(lentBytes_.exchange(0));
  qel::memory::Release(chargedBytes_);
  chargedBytes_ = 0;
  discarded_ = true;
  return true;
}

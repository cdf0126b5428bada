// Pixel memory on the budget. Blocks of 256 KiB and more are mapped anonymously (always zero) with
// transparent huge pages advised, which cuts the page faults of page-sized buffers; smaller blocks
// come from malloc.
//
// Released mappings are kept for the next block of about their size: a fresh mapping costs a page
// fault per page on first write, a kept one a single pass to zero it. The budget counts kept bytes
// beside those in use, so that under a limit what is really held never exceeds it: a mapping is
// kept only where it fits, and given back when a reservation or a lower limit needs the room.
#include "host/win/pixel_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/win/memory_budget.h"

namespace qel::memory {
namespace {

constexpr std::size_t kMapThreshold = std::size_t{256} << 10;

// Beside any one mapping, a few more are kept while all of them together stay within this: enough
// for the bitmaps a band of a large page passes through, far less than a page.
constexpr std::size_t kKeptMappings = 8;
constexpr std::size_t kKeptTotalBytes = std::size_t{64} << 20;

struct KeptMapping {
  std::uint8_t* block;
  std::size_t bytes;
};

std::mutex keptMutex;
std::vector<KeptMapping> kept;  // guarded by keptMutex
std::size_t keptTotal = 0;
std::atomic<LentMemoryGiver> lentGiver{nullptr};

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// Unmaps the oldest kept mappings until bytes of them are gone; the caller holds keptMutex. The
// budget learns of each only once it is unmapped, so its room is never counted free while held.
std::size_t GiveBackLocked(std::size_t bytes) {
  std::size_t gone = 0;
  std::size_t count = 0;
  while (count < kept.size() && gone < bytes) {
    munmap(kept[count].block, kept[count].bytes);
    Budget::Process().DropKept(kept[count].bytes);
    gone += kept[count].bytes;
    keptTotal -= kept[count].bytes;
    ++count;
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count));
  return gone;
}

}  // namespace

void ReleaseKeptMemory() {
  std::lock_guard<std::mutex> hold(keptMutex);
  GiveBackLocked(SIZE_MAX);
}

std::size_t GiveBackKeptMemory(std::size_t bytes) {
  std::size_t gone = 0;
  {
    std::lock_guard<std::mutex> hold(keptMutex);
    gone = GiveBackLocked(bytes);
  }
  // Outside keptMutex: the giver takes the storages' locks, which are held while they reserve.
  const LentMemoryGiver giver = lentGiver.load();
  if (gone < bytes && giver != nullptr) gone += giver(bytes - gone);
  return gone;
}

void SetLentMemoryGiver(LentMemoryGiver giver) { lentGiver.store(giver); }

std::uint8_t* TakeKeptMapping(std::size_t bytes, std::size_t charge, std::size_t lent, std::size_t& mappedBytes) {
  std::lock_guard<std::mutex> hold(keptMutex);
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->bytes < bytes || it->bytes - bytes > bytes / 4) continue;
    if (best == kept.end() || it->bytes < best->bytes) best = it;
  }
  if (best == kept.end()) return nullptr;
  std::uint8_t* block = best->block;
  mappedBytes = best->bytes;
  // The former owner's pages past the new block's end would be held but never counted.
  const std::size_t page = PageBytes();
  const std::size_t used = (bytes + page - 1) / page * page;
  if (used < mappedBytes) madvise(block + used, mappedBytes - used, MADV_DONTNEED);
  Budget::Process().TakeFromKept(mappedBytes - lent, charge);
  keptTotal -= best->bytes;
  kept.erase(best);
  return block;
}

bool KeepMapping(std::uint8_t* block, std::size_t mappedBytes, std::size_t inUseBytes, std::size_t lentBytes) {
  std::lock_guard<std::mutex> hold(keptMutex);
  const bool room = kept.empty() || (kept.size() < kKeptMappings && keptTotal + mappedBytes <= kKeptTotalBytes);
  if (!room) return false;
  try {
    kept.reserve(kKeptMappings);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Counted and listed under the one lock, so that whatever the budget counts as kept can be given back.
  if (!Budget::Process().MoveToKept(inUseBytes, lentBytes, mappedBytes)) return false;
  kept.push_back({block, mappedBytes});
  keptTotal += mappedBytes;
  return true;
}

PixelBuffer PixelBuffer::Allocate(std::size_t bytes, bool zeroed) {
  PixelBuffer buffer;
  const std::size_t taken = bytes == 0 ? 1 : bytes;
  if (taken >= kMapThreshold) {
    std::size_t mappedBytes = 0;
    // A kept mapping comes onto the budget from kept, so it needs no room of its own.
    if (std::uint8_t* reused = TakeKeptMapping(taken, taken, 0, mappedBytes)) {
      if (zeroed) std::memset(reused, 0, taken);
      buffer.data_ = reused;
      buffer.mappedBytes_ = mappedBytes;
    } else {
      if (!Reserve(taken)) return buffer;
      void* block = mmap(nullptr, taken, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) {
        Release(taken);
        return buffer;
      }
      madvise(block, taken, MADV_HUGEPAGE);
      buffer.data_ = static_cast<std::uint8_t*>(block);
      buffer.mappedBytes_ = taken;
    }
  } else {
    if (!Reserve(taken)) return buffer;
    void* block = zeroed ? std::calloc(1, taken) : std::malloc(taken);
    if (block == nullptr) {
      Release(taken);
      return buffer;
    }
    buffer.data_ = static_cast<std::uint8_t*>(block);
  }
  buffer.size_ = taken;
  return buffer;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { reset(); }

void PixelBuffer::reset() {
  if (data_ == nullptr) return;
  if (mappedBytes_ != 0) {
    if (!KeepMapping(data_, mappedBytes_, size_)) {
      munmap(data_, mappedBytes_);
      Release(size_);
    }
  } else {
    std::free(data_);
    Release(size_);
  }
  data_ = nullptr;
  size_ = 0;
  mappedBytes_ = 0;
}

}  // namespace qel::memory

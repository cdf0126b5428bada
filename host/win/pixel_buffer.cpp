// Pixel memory on the budget. Blocks of 256 KiB and more are mapped anonymously (always zero) with
// transparent huge pages advised, which cuts the page faults of page-sized buffers; smaller blocks
// come from malloc.
//
// While no limit is set, released mappings are kept for the next block of about their size: a fresh
// mapping costs a page fault per page on first write, a kept one a single pass to zero it. Under a
// limit nothing is kept, so that the memory really held never exceeds what the budget counts.
#include "host/win/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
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

}  // namespace

void ReleaseKeptMemory() {
  std::lock_guard<std::mutex> hold(keptMutex);
  for (const KeptMapping& mapping : kept) munmap(mapping.block, mapping.bytes);
  kept.clear();
  keptTotal = 0;
}

std::uint8_t* TakeKeptMapping(std::size_t bytes, std::size_t& mappedBytes) {
  std::lock_guard<std::mutex> hold(keptMutex);
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->bytes < bytes || it->bytes - bytes > bytes / 4) continue;
    if (best == kept.end() || it->bytes < best->bytes) best = it;
  }
  if (best == kept.end()) return nullptr;
  std::uint8_t* block = best->block;
  mappedBytes = best->bytes;
  keptTotal -= best->bytes;
  kept.erase(best);
  return block;
}

bool KeepMapping(std::uint8_t* block, std::size_t mappedBytes) {
  if (Limit() != 0) return false;
  std::lock_guard<std::mutex> hold(keptMutex);
  const bool room = kept.empty() || (kept.size() < kKeptMappings && keptTotal + mappedBytes <= kKeptTotalBytes);
  if (!room) return false;
  try {
    kept.push_back({block, mappedBytes});
  } catch (const std::bad_alloc&) {
    return false;
  }
  keptTotal += mappedBytes;
  return true;
}

PixelBuffer PixelBuffer::Allocate(std::size_t bytes, bool zeroed) {
  PixelBuffer buffer;
  const std::size_t taken = bytes == 0 ? 1 : bytes;
  if (!Reserve(taken)) return buffer;
  if (taken >= kMapThreshold) {
    std::size_t mappedBytes = 0;
    if (std::uint8_t* reused = Limit() == 0 ? TakeKeptMapping(taken, mappedBytes) : nullptr) {
      if (zeroed) std::memset(reused, 0, taken);
      buffer.data_ = reused;
      buffer.mappedBytes_ = mappedBytes;
    } else {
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
    if (!KeepMapping(data_, mappedBytes_)) munmap(data_, mappedBytes_);
  } else {
    std::free(data_);
  }
  Release(size_);
  data_ = nullptr;
  size_ = 0;
  mappedBytes_ = 0;
}

}  // namespace qel::memory

// Pixel memory on the budget. Blocks of 2 MiB and more are mapped anonymously (always zero) with
// transparent huge pages advised, which cuts the page faults of page-sized buffers; smaller blocks
// come from malloc.
//
// While no limit is set, one released mapping is kept for the next block of about its size: a fresh
// mapping costs a page fault per page on first write, a kept one a single pass to zero it. Under a
// limit nothing is kept, so that the memory really held never exceeds what the budget counts.
#include "host/win/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/win/memory_budget.h"

namespace qel::memory {
namespace {

constexpr std::size_t kMapThreshold = std::size_t{2} << 20;

std::mutex keptMutex;
std::uint8_t* keptBlock = nullptr;
std::size_t keptBytes = 0;

// The kept mapping when it holds bytes without wasting more than a quarter of them.
std::uint8_t* TakeKept(std::size_t bytes, std::size_t& mappedBytes) {
  std::lock_guard<std::mutex> hold(keptMutex);
  if (keptBlock == nullptr || keptBytes < bytes || keptBytes - bytes > bytes / 4) return nullptr;
  mappedBytes = keptBytes;
  return std::exchange(keptBlock, nullptr);
}

bool Keep(std::uint8_t* block, std::size_t mappedBytes) {
  if (Limit() != 0) return false;
  std::lock_guard<std::mutex> hold(keptMutex);
  if (keptBlock != nullptr) return false;
  keptBlock = block;
  keptBytes = mappedBytes;
  return true;
}

}  // namespace

void ReleaseKeptMemory() {
  std::lock_guard<std::mutex> hold(keptMutex);
  if (keptBlock != nullptr) munmap(keptBlock, keptBytes);
  keptBlock = nullptr;
  keptBytes = 0;
}

PixelBuffer PixelBuffer::Allocate(std::size_t bytes, bool zeroed) {
  PixelBuffer buffer;
  const std::size_t taken = bytes == 0 ? 1 : bytes;
  if (!Reserve(taken)) return buffer;
  if (taken >= kMapThreshold) {
    std::size_t mappedBytes = 0;
    if (std::uint8_t* kept = Limit() == 0 ? TakeKept(taken, mappedBytes) : nullptr) {
      if (zeroed) std::memset(kept, 0, taken);
      buffer.data_ = kept;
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
    if (!Keep(data_, mappedBytes_)) munmap(data_, mappedBytes_);
  } else {
    std::free(data_);
  }
  Release(size_);
  data_ = nullptr;
  size_ = 0;
  mappedBytes_ = 0;
}

}  // namespace qel::memory

// Pixel memory on the budget. Blocks of 2 MiB and more are mapped anonymously (always zero) with
// transparent huge pages advised, which cuts the page faults of page-sized buffers; smaller blocks
// come from malloc.
#include "host/win/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/win/memory_budget.h"

namespace qel::memory {
namespace {
constexpr std::size_t kMapThreshold = std::size_t{2} << 20;
}

PixelBuffer PixelBuffer::Allocate(std::size_t bytes, bool zeroed) {
  PixelBuffer buffer;
  const std::size_t taken = bytes == 0 ? 1 : bytes;
  if (!Reserve(taken)) return buffer;
  if (taken >= kMapThreshold) {
    void* block = mmap(nullptr, taken, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      Release(taken);
      return buffer;
    }
    madvise(block, taken, MADV_HUGEPAGE);
    buffer.data_ = static_cast<std::uint8_t*>(block);
    buffer.mapped_ = true;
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
      mapped_(std::exchange(other.mapped_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { reset(); }

void PixelBuffer::reset() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
  Release(size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace qel::memory

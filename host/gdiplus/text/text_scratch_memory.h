// The text drawer's scratch memory (layouts, shaping results, outlines, coverage strips) drawn on
// the process's memory budget, like pixel memory: over the budget an allocation throws
// std::bad_alloc, which the text entry points turn into OutOfMemory.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "host/win/memory_budget.h"

namespace qel::gdiplus {

template <typename T>
struct ScratchAllocator {
  using value_type = T;

  ScratchAllocator() = default;
  template <typename Other>
  ScratchAllocator(const ScratchAllocator<Other>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (!memory::Reserve(bytes)) throw std::bad_alloc();
    try {
      return std::allocator<T>().allocate(count);
    } catch (...) {
      memory::Release(bytes);
      throw;
    }
  }
  void deallocate(T* block, std::size_t count) noexcept {
    std::allocator<T>().deallocate(block, count);
    memory::Release(count * sizeof(T));
  }

  template <typename Other>
  bool operator==(const ScratchAllocator<Other>&) const noexcept {
    return true;
  }
};

template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// Bytes that a library allocates on the drawer's behalf (HarfBuzz buffers, FreeType outlines),
// taken from the budget for as long as the object lives; throws std::bad_alloc when refused.
class ScratchReservation {
 public:
  ScratchReservation() = default;
  explicit ScratchReservation(std::size_t bytes) {
    if (!memory::Reserve(bytes)) throw std::bad_alloc();
    bytes_ = bytes;
  }
  ~ScratchReservation() { memory::Release(bytes_); }
  ScratchReservation(ScratchReservation&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  ScratchReservation& operator=(ScratchReservation&& other) noexcept {
    if (this != &other) {
      memory::Release(bytes_);
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }
  ScratchReservation(const ScratchReservation&) = delete;
  ScratchReservation& operator=(const ScratchReservation&) = delete;

 private:
  std::size_t bytes_ = 0;
};

// The bytes of count items of size bytes each, saturating rather than wrapping (a saturated request
// is refused by the budget).
constexpr std::size_t ScratchBytes(std::size_t count, std::size_t size) {
  return size != 0 && count > std::numeric_limits<std::size_t>::max() / size ? std::numeric_limits<std::size_t>::max()
                                                                              : count * size;
}

}  // namespace qel::gdiplus

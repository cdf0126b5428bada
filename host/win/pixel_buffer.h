// An owned block of pixel memory drawn on the process's memory budget. Large blocks are mapped
// with transparent huge pages advised; the block is released with the object (while no limit is
// set, one large mapping is kept back for reuse by the next block of about its size).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::memory {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Allocates bytes (zero-filled when zeroed is true); empty() tells whether it worked.
  static PixelBuffer Allocate(std::size_t bytes, bool zeroed);

  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  void reset();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedBytes_ = 0;  // the mapping's length; 0 for malloc'ed blocks
};

// Unmaps the large block kept back for reuse, if any. Setting a limit does this too.
void ReleaseKeptMemory();

}  // namespace qel::memory

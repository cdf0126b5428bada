// An owned block of pixel memory drawn on the process's memory budget. Large blocks are mapped
// with transparent huge pages advised; the block is released with the object (while no limit is
// set, large mappings are kept back for reuse by the next block of about their size).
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

// Unmaps the large blocks kept back for reuse, if any. Setting a limit does this too.
void ReleaseKeptMemory();

// The mappings kept back, shared with the bitmaps' row storage: a released mapping is kept while
// no limit is set and there is room (any one mapping alone; a few of band size beside it), and
// the next block of about its size takes it instead of a fresh mapping, whose every page would
// fault on first write. A kept mapping holds its former owner's bytes.
// A kept mapping of at least bytes that wastes at most a quarter of them, or null; mappedBytes is
// set to its length.
std::uint8_t* TakeKeptMapping(std::size_t bytes, std::size_t& mappedBytes);
// Keeps the mapping for reuse; false when it is not kept and the caller is to unmap it.
bool KeepMapping(std::uint8_t* block, std::size_t mappedBytes);

}  // namespace qel::memory

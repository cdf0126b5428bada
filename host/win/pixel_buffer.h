// An owned block of pixel memory drawn on the process's memory budget. Large blocks are mapped
// with transparent huge pages advised; the block is released with the object (large mappings are
// kept back for reuse by the next block of about their size, counted on the budget as kept).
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

// Unmaps the large blocks kept back for reuse, if any.
void ReleaseKeptMemory();
// Gives back kept memory until at least bytes of it are gone or none can be: kept blocks, the
// oldest first, then what is lent to live storages. The budget calls this when a reservation or a
// lower limit needs the room. Returns the bytes given back.
std::size_t GiveBackKeptMemory(std::size_t bytes);
// Who gives back kept pages lent to live storages (at least bytes, if it can; returns how many).
// It may wait only for locks under which nothing reserves.
using LentMemoryGiver = std::size_t (*)(std::size_t bytes);
void SetLentMemoryGiver(LentMemoryGiver giver);

// The mappings kept back, shared with the bitmaps' row storage: a released mapping is kept while
// there is room (any one mapping alone; a few of band size beside it) and, under a limit, while
// in use and kept together stay within it; the next block of about its size takes it instead of a
// fresh mapping, whose every page would fault on first write. A kept mapping holds its former
// owner's bytes; the budget counts its whole length as kept.
// A kept mapping of at least bytes that wastes at most a quarter of them, or null; mappedBytes is
// set to its length and the pages past bytes are given back to the system. Of its bytes, charge
// come into use and lent (charge + lent at most bytes) stay counted as kept, for the taker to
// charge or give back; the rest stop being kept.
std::uint8_t* TakeKeptMapping(std::size_t bytes, std::size_t charge, std::size_t lent, std::size_t& mappedBytes);
// Keeps the mapping for reuse, its inUseBytes no longer in use and the lentBytes its owner held as
// kept now part of it; false when it is not kept (nothing changed) and the caller is to unmap it
// and release those bytes.
bool KeepMapping(std::uint8_t* block, std::size_t mappedBytes, std::size_t inUseBytes, std::size_t lentBytes = 0);

}  // namespace qel::memory

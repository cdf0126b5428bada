// The rows of one or more BitmapBuffer copies: a reserved range of zeroed address space whose
// chunks are charged to the memory budget only when they are first locked for writing. The range
// may be one that a released storage of the same size left behind: its written chunks are then
// cleared when they are first locked, so the rows still read as zeros until written, and until
// they are charged its pages count on the budget as kept (lent), given back when the room is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class BitmapBuffer;

class BitmapStorage {
 public:
  // Bytes charged per chunk: small enough that a band or one row costs little more than itself.
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  // Reserves address space for bytes (nothing charged yet); null when it cannot be had.
  static std::shared_ptr<BitmapStorage> Reserve(std::size_t bytes);
  ~BitmapStorage();
  BitmapStorage(const BitmapStorage&) = delete;
  BitmapStorage& operator=(const BitmapStorage&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return bytes_; }
  std::size_t chargedBytes() const { return chargedBytes_; }

  // Charges every chunk that [offset, offset + length) touches; false (nothing new kept) when the
  // budget says no.
  bool Charge(std::size_t offset, std::size_t length);
  // Before rows are read: clears the chunks of [offset, offset + length) that still hold a former
  // storage's bytes.
  void ClearStale(std::size_t offset, std::size_t length) {
    if (staleChunks_ != 0) ClearStaleChunks(offset, length);
  }
  // A storage of the same size holding the same bytes, charged for the chunks that this one has
  // charged; null when the memory cannot be had.
  std::shared_ptr<BitmapStorage> Clone() const;

  // The bitmap that promised not to read these rows again, or null.
  const BitmapBuffer* readOnceOwner() const { return readOnceOwner_; }
  void setReadOnceOwner(const BitmapBuffer* owner) { readOnceOwner_ = owner; }
  // Gives every page of the rows back to the system and their charge back to the budget; the rows
  // then read as zeros. False (nothing changed) when the system refuses.
  bool Discard();
  // True after Discard until the rows are charged again.
  bool discarded() const { return discarded_; }
  // Gives the pages of the lent chunks back to the system and their bytes back to the budget; the
  // bytes given back.
  std::size_t GiveBackLent();

 private:
  BitmapStorage(std::uint8_t* data, std::size_t bytes);
  std::size_t ChunkLength(std::size_t chunk) const;
  void ClearStaleChunks(std::size_t offset, std::size_t length);
  void ClearStaleLocked(std::size_t offset, std::size_t length);
  // lentMutex_ held while any chunk is lent (then a reservation elsewhere may give chunks back),
  // otherwise not taken.
  std::unique_lock<std::mutex> HoldWhileLent();

  std::uint8_t* data_;
  std::size_t bytes_;
  std::size_t mappedBytes_ = 0;   // the reservation's length when it is longer than bytes_
  std::vector<bool> charged_;
  std::size_t chargedBytes_ = 0;
  std::vector<bool> stale_;       // chunks that hold a former storage's bytes (empty: none)
  std::atomic<std::size_t> staleChunks_{0};
  // Uncharged chunks of a former storage's pages, counted on the budget as kept. lentMutex_ guards
  // them, and stale_, while any is lent: a reservation on another thread may give them back.
  std::vector<bool> lent_;
  std::atomic<std::size_t> lentBytes_{0};
  std::mutex lentMutex_;
  bool lending_ = false;          // listed among the storages that lend
  const BitmapBuffer* readOnceOwner_ = nullptr;
  bool discarded_ = false;
};

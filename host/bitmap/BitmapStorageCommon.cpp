// What the rows' storage does the same on every platform: the chunk arithmetic and the copy that
// takes only the chunks that were written.
#include <cstring>

#include "host/bitmap/BitmapStorage.h"

// Tracks the rows as fixed-size chunks with one flag each, so clearing and cloning touch only the
// chunks whose flag is set. The chunk count rounds up, which leaves the last chunk possibly short.
BitmapStorage::BitmapStorage(std::uint8_t* data, std::size_t bytes)
    : data_(data), bytes_(bytes), charged_((bytes + kChunkBytes - 1) / kChunkBytes, false) {}

// For 100000 bytes, chunk 0 gives 65536 and chunk 1 gives 34464. The chunk must start below
// bytes_, or the subtraction wraps.
std::size_t BitmapStorage::ChunkLength(std::size_t chunk) const {
  const std::size_t start = chunk * kChunkBytes;
  return bytes_ - start < kChunkBytes ? bytes_ - start : kChunkBytes;
}

// The caller must keep the returned lock alive while it works; it may own nothing.
std::unique_lock<std::mutex> BitmapStorage::HoldWhileLent() {
  std::unique_lock<std::mutex> hold(lentMutex_, std::defer_lock);
  if (lentBytes_.load() != 0) hold.lock();
  return hold;
}

void BitmapStorage::ClearStaleChunks(std::size_t offset, std::size_t length) {
  std::unique_lock<std::mutex> hold = HoldWhileLent();
  ClearStaleLocked(offset, length);
}

void BitmapStorage::ClearStaleLocked(std::size_t offset, std::size_t length) {
  if (length == 0 || offset >= bytes_ || stale_.empty()) return;
  const std::size_t first = offset / kChunkBytes;
  // Clamped to the final byte, so a range running past the end stays within stale_.
  const std::size_t last = (offset + length - 1 < bytes_ ? offset + length - 1 : bytes_ - 1) / kChunkBytes;
  for (std::size_t chunk = first; chunk <= last; ++chunk) {
    if (!stale_[chunk]) continue;
    std::memset(data_ + chunk * kChunkBytes, 0, ChunkLength(chunk));
    // Unmarked once zeroed, so a later call cannot wipe rows written since.
    stale_[chunk] = false;
    --staleChunks_;
  }
}

std::shared_ptr<BitmapStorage> BitmapStorage::Clone() const {
  auto copy = Reserve(bytes_);
  if (!copy) return nullptr;
  for (std::size_t chunk = 0; chunk < charged_.size(); ++chunk) {
    if (!charged_[chunk]) continue;  // never written: the copy's zeros are already equal
    const std::size_t start = chunk * kChunkBytes;
    const std::size_t length = ChunkLength(chunk);
    // On failure the partly filled copy is released with its last pointer.
    if (!copy->Charge(start, length)) return nullptr;
    std::memcpy(copy->data_ + start, data_ + start, length);
  }
  return copy;
}

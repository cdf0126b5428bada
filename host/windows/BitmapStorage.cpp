// Row storage on the platform's virtual memory: committed zero pages that cost nothing until they are
// touched. The platform has no budget of ours, so charging only records which chunks hold rows; a
// lack of memory shows as address space or commit that the system refuses.
#include "host/bitmap/BitmapStorage.h"

#include <algorithm>
#include <new>

#include "host/windows/platform.h"

std::shared_ptr<BitmapStorage> BitmapStorage::Reserve(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return nullptr;
  try {
    return std::shared_ptr<BitmapStorage>(new BitmapStorage(static_cast<std::uint8_t*>(block), bytes));
  } catch (const std::bad_alloc&) {
    VirtualFree(block, 0, MEM_RELEASE);
    return nullptr;
  }
}

BitmapStorage::~BitmapStorage() { VirtualFree(data_, 0, MEM_RELEASE); }

bool BitmapStorage::Charge(std::size_t offset, std::size_t length) {
  if (length == 0 || offset >= bytes_) return true;
  const std::size_t first = offset / kChunkBytes;
  const std::size_t last = (offset + length - 1 < bytes_ ? offset + length - 1 : bytes_ - 1) / kChunkBytes;
  for (std::size_t chunk = first; chunk <= last; ++chunk) {
    if (charged_[chunk]) continue;
    charged_[chunk] = true;
    chargedBytes_ += ChunkLength(chunk);
  }
  discarded_ = false;
  return true;
}

bool BitmapStorage::Discard() {
  // Decommitting and committing again gives the pages back and leaves them reading as zeros.
  if (!VirtualFree(data_, bytes_, MEM_DECOMMIT)) return false;
  if (VirtualAlloc(data_, bytes_, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  std::fill(charged_.begin(), charged_.end(), false);
  chargedBytes_ = 0;
  discarded_ = true;
  return true;
}

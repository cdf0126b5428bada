// GlobalAlloc and GlobalFree on the pixel-memory budget. Small blocks come from malloc behind a
// header that records their size. Large blocks are mapped anonymously, so they come zeroed and
// untouched pages cost nothing until written; their sizes are kept in a table rather than in the
// block, which a caller that only wants to know the memory is there (a trial allocation) then
// never touches. A freed mapping has its pages dropped and is kept for the next block of its size:
// it reads as zeros again, and that block costs no mapping of its own.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "host/win/kernel.h"
#include "host/win/memory_budget.h"

namespace {

struct alignas(16) BlockHeader {
  std::size_t totalBytes;  // header included: what was reserved and malloc'ed
};

constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
// Dropped mappings kept for reuse: address space only, no memory.
constexpr std::size_t kKeptMappings = 4;

struct Mapping {
  void* block;
  std::size_t bytes;
};

std::mutex mappingsMutex;
std::vector<Mapping> liveMappings;  // guarded by mappingsMutex
std::vector<Mapping> keptMappings;  // dropped, all zero; guarded by mappingsMutex

void* TakeKeptMapping(std::size_t bytes) {
  for (auto it = keptMappings.begin(); it != keptMappings.end(); ++it) {
    if (it->bytes != bytes) continue;
    void* block = it->block;
    keptMappings.erase(it);
    return block;
  }
  return nullptr;
}

HGLOBAL MapBlock(SIZE_T bytes) {
  if (!qel::memory::Reserve(bytes)) return nullptr;
  std::lock_guard hold(mappingsMutex);
  try {
    liveMappings.reserve(liveMappings.size() + 1);
  } catch (const std::bad_alloc&) {
    qel::memory::Release(bytes);
    return nullptr;
  }
  void* block = TakeKeptMapping(bytes);
  if (block == nullptr) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
      qel::memory::Release(bytes);
      return nullptr;
    }
  }
  liveMappings.push_back({block, bytes});
  return block;
}

// True when memory was a mapped block, now freed.
bool UnmapBlock(void* memory) {
  std::lock_guard hold(mappingsMutex);
  for (auto it = liveMappings.begin(); it != liveMappings.end(); ++it) {
    if (it->block != memory) continue;
    const Mapping mapping = *it;
    *it = liveMappings.back();
    liveMappings.pop_back();
    bool kept = false;
    if (keptMappings.size() < kKeptMappings && madvise(mapping.block, mapping.bytes, MADV_DONTNEED) == 0) {
      try {
        keptMappings.push_back(mapping);
        kept = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!kept) munmap(mapping.block, mapping.bytes);
    qel::memory::Release(mapping.bytes);
    return true;
  }
  return false;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  if (bytes >= kMapThreshold) return MapBlock(bytes);
  const std::size_t total = bytes + sizeof(BlockHeader);
  if (!qel::memory::Reserve(total)) return nullptr;
  void* block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, total) : std::malloc(total);
  if (block == nullptr) {
    qel::memory::Release(total);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(block);
  header->totalBytes = total;
  return header + 1;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  // Mapped blocks are page-aligned: only such a pointer is looked up in the table.
  if ((reinterpret_cast<std::uintptr_t>(memory) & 4095) == 0 && UnmapBlock(memory)) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
  const std::size_t total = header->totalBytes;
  std::free(header);
  qel::memory::Release(total);
  return nullptr;
}

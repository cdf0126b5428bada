// GlobalAlloc and GlobalFree on the pixel-memory budget. Each block starts with a small header that
// records its size, so that GlobalFree can give back exactly what GlobalAlloc took. Large blocks are
// mapped anonymously: they come zeroed and untouched pages cost nothing until written.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "host/win/kernel.h"
#include "host/win/memory_budget.h"

namespace {

struct alignas(16) BlockHeader {
  std::size_t totalBytes;  // header included: what was reserved and mapped or malloc'ed
  bool mapped;
};

constexpr std::size_t kMapThreshold = std::size_t{1} << 20;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  const std::size_t total = bytes + sizeof(BlockHeader);
  if (!qel::memory::Reserve(total)) return nullptr;

  void* block = nullptr;
  bool mapped = false;
  if (total >= kMapThreshold) {
    block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) block = nullptr;
    mapped = block != nullptr;
  } else {
    block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, total) : std::malloc(total);
  }
  if (block == nullptr) {
    qel::memory::Release(total);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(block);
  header->totalBytes = total;
  header->mapped = mapped;
  return header + 1;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
  const std::size_t total = header->totalBytes;
  if (header->mapped) {
    munmap(header, total);
  } else {
    std::free(header);
  }
  qel::memory::Release(total);
  return nullptr;
}

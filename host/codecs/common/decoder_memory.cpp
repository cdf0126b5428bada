// Budgeted allocation for the decoding libraries: each block carries its size in a header so that
// free gives the right amount back.
#include "host/codecs/common/decoder_memory.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "host/win/memory_budget.h"

namespace qel::codecs::detail {
namespace {
// The header keeps the block's alignment as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* BudgetedMalloc(std::size_t bytes) {
  // Without this test, adding the header could wrap to a tiny total, and the caller would get far
  // less than it asked for.
  if (bytes > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  const std::size_t total = bytes + kHeader;
  // The budget is charged before memory is taken, header included: with a 16-byte header, a
  // request for 100 bytes reserves 116. If malloc then fails, the charge is given back.
  if (!memory::Reserve(total)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (block == nullptr) {
    memory::Release(total);
    return nullptr;
  }
  *reinterpret_cast<std::size_t*>(block) = total;
  return block + kHeader;
}

// Takes only pointers from BudgetedMalloc, as it steps back to the header in front. The size is
// read before the block is freed.
void BudgetedFree(void* memory) {
  if (memory == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(memory) - kHeader;
  memory::Release(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

std::size_t BudgetedBytes(const void* memory) {
  if (memory == nullptr) return 0;
  return *reinterpret_cast<const std::size_t*>(static_cast<const unsigned char*>(memory) - kHeader);
}

BudgetReservation::BudgetReservation(std::uint64_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max()) return;
  if (!memory::Reserve(static_cast<std::size_t>(bytes))) return;
  bytes_ = static_cast<std::size_t>(bytes);
  held_ = true;
}

// The source is left empty, so the bytes are released once, by the new owner.
BudgetReservation::BudgetReservation(BudgetReservation&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)), held_(std::exchange(other.held_, false)) {}

BudgetReservation& BudgetReservation::operator=(BudgetReservation&& other) noexcept {
  if (this != &other) {
    // What this object already held is given back before it takes over the other's bytes.
    if (held_) memory::Release(bytes_);
    bytes_ = std::exchange(other.bytes_, 0);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

BudgetReservation::~BudgetReservation() {
  if (held_) memory::Release(bytes_);
}

// With a limit of 100, 70 in use and a cap of 50, the answer is 30. Nothing is reserved, so it
// holds only for the moment.
std::size_t LargestAllocationWithin(std::size_t cap) {
  const std::size_t limit = memory::Limit();
  if (limit == 0) return cap;
  const std::size_t used = memory::InUse();
  // Use at or above the limit counts as nothing left; a plain subtraction would wrap to a huge
  // number.
  const std::size_t left = used >= limit ? 0 : limit - used;
  return left < cap ? left : cap;
}

}  // namespace qel::codecs::detail

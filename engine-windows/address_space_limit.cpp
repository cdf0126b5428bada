// The memory limit of the Windows script host. The platform's allocators keep no budget of ours, so
// a limit caps the 32-bit process's address space instead: every free range is reserved except room
// for the allowed bytes, and allocations past that fail the way the platform fails them (GlobalAlloc
// and VirtualAlloc give null, GDI+ gives OutOfMemory). "In use" is the address space the process
// holds apart from these reservations.
#include <cstdint>
#include <vector>

#include "host/win/memory_budget.h"
#include "host/windows/platform.h"

namespace qel::memory {
namespace {

struct Reservation {
  void* base;
  std::size_t size;
};

std::vector<Reservation>& Reservations() {
  static std::vector<Reservation> reservations;
  return reservations;
}
std::size_t currentLimit = 0;

std::size_t ReservedBytes() {
  std::size_t total = 0;
  for (const Reservation& reservation : Reservations()) total += reservation.size;
  return total;
}

void ReleaseReservations() {
  for (const Reservation& reservation : Reservations()) VirtualFree(reservation.base, 0, MEM_RELEASE);
  Reservations().clear();
}

template <typename Visit>
void ForEachRegion(Visit visit) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* address = static_cast<char*>(system.lpMinimumApplicationAddress);
  auto* end = static_cast<char*>(system.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (address < end && VirtualQuery(address, &region, sizeof region) == sizeof region) {
    visit(region);
    address = static_cast<char*>(region.BaseAddress) + region.RegionSize;
  }
}

// Reserves the free ranges (in 64 KiB granules), leaving about allowed bytes unreserved.
void ReserveAllBut(std::size_t allowed) {
  constexpr std::uintptr_t kGranule = 64 * 1024;
  std::vector<Reservation> free;
  ForEachRegion([&](const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_FREE) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(region.BaseAddress) + kGranule - 1) & ~(kGranule - 1);
    const auto stop = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (stop > start + kGranule) free.push_back({reinterpret_cast<void*>(start), (stop - start) & ~(kGranule - 1)});
  });
  // The allowed room stays as one range where one is big enough, so that one block of that size fits.
  std::size_t left = allowed;
  for (Reservation range : free) {
    if (left > 0 && range.size >= left) {
      const std::size_t kept = (left + kGranule - 1) & ~(kGranule - 1);
      range.base = static_cast<char*>(range.base) + kept;
      range.size = range.size > kept ? range.size - kept : 0;
      left = 0;
    }
    if (range.size == 0) continue;
    if (VirtualAlloc(range.base, range.size, MEM_RESERVE, PAGE_NOACCESS) != nullptr)
      Reservations().push_back(range);
  }
}

}  // namespace

std::size_t InUse() {
  std::size_t used = 0;
  ForEachRegion([&](const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_FREE) used += region.RegionSize;
  });
  const std::size_t ours = ReservedBytes();
  return used > ours ? used - ours : 0;
}

void SetLimit(std::size_t bytes) {
  ReleaseReservations();
  currentLimit = bytes;
  if (bytes == 0) return;
  const std::size_t used = InUse();
  ReserveAllBut(bytes > used ? bytes - used : 0);
}

std::size_t Limit() { return currentLimit; }
std::size_t Peak() { return InUse(); }
void ResetPeak() {}
// The platform's allocators answer for themselves; nothing is charged here.
bool Reserve(std::size_t) { return true; }
void Release(std::size_t) {}

}  // namespace qel::memory

// The memory budget of the Windows script host. The platform's allocators keep no budget of ours, so
// a limit caps the 32-bit process's address space instead: all the address space the system will
// still hand out is reserved except room for the allowed bytes, and allocations past that fail the
// way the platform fails them (GlobalAlloc and VirtualAlloc give null, GDI+ gives OutOfMemory).
// "In use" is the user address space that the system would not hand out, apart from our reservations.
// The free space is found by asking for it (not from VirtualQuery), since a system may keep free
// space of its own in ranges that VirtualQuery shows as reserved.
// The platform's one-time drawing set-up needs address space of its own, so it is done before the
// first cap and before the first measure of what is in use (engine-windows/system_drawing_setup.h).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine-windows/system_drawing_setup.h"
#include "host/win/memory_budget.h"
#include "host/windows/platform.h"

namespace qel::memory {
namespace {

constexpr std::size_t kGranule = 64 * 1024;

struct Reservation {
  void* base;
  std::size_t size;
};

std::vector<Reservation>& Reservations() {
  static std::vector<Reservation> reservations;
  return reservations;
}

void ReleaseAll(std::vector<Reservation>& reservations) {
  for (const Reservation& reservation : reservations) VirtualFree(reservation.base, 0, MEM_RELEASE);
  reservations.clear();
}

// Reserves every range the system still hands out, the largest blocks first.
std::vector<Reservation> ReserveEverything() {
  std::vector<Reservation> taken;
  for (std::size_t size = std::size_t{1} << 30; size >= kGranule;) {
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (block == nullptr) {
      size /= 2;
      continue;
    }
    taken.push_back({block, size});
  }
  return taken;
}

std::size_t Total(const std::vector<Reservation>& reservations) {
  std::size_t total = 0;
  for (const Reservation& reservation : reservations) total += reservation.size;
  return total;
}

std::size_t UserAddressSpan() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return static_cast<std::size_t>(static_cast<char*>(system.lpMaximumApplicationAddress) -
                                  static_cast<char*>(system.lpMinimumApplicationAddress));
}

// Reserves all the address space but room for bytes more than is in use now; 0 lifts the cap.
void CapAddressSpace(std::size_t bytes) {
  ReleaseAll(Reservations());
  if (bytes == 0) return;
  engine::SetUpSystemDrawing();
  std::vector<Reservation> taken = ReserveEverything();
  const std::size_t used = UserAddressSpan() - Total(taken);
  std::size_t allowed = bytes > used ? ((bytes - used + kGranule - 1) & ~(kGranule - 1)) : 0;

  // The allowed room is given back as one range where one is big enough, so that one block of that
  // size fits; otherwise the largest ranges go until enough is free.
  std::sort(taken.begin(), taken.end(), [](const Reservation& a, const Reservation& b) { return a.size < b.size; });
  if (allowed > 0) {
    const auto fits = std::find_if(taken.begin(), taken.end(), [&](const Reservation& r) { return r.size >= allowed; });
    if (fits != taken.end()) {
      const Reservation range = *fits;
      taken.erase(fits);
      VirtualFree(range.base, 0, MEM_RELEASE);
      if (range.size > allowed) {
        void* tail = static_cast<char*>(range.base) + allowed;
        if (VirtualAlloc(tail, range.size - allowed, MEM_RESERVE, PAGE_NOACCESS) != nullptr)
          taken.push_back({tail, range.size - allowed});
      }
    } else {
      while (allowed > 0 && !taken.empty()) {
        const Reservation range = taken.back();
        taken.pop_back();
        VirtualFree(range.base, 0, MEM_RELEASE);
        allowed = range.size >= allowed ? 0 : allowed - range.size;
      }
    }
  }
  Reservations() = std::move(taken);
}

}  // namespace

Budget& Budget::Process() {
  static Budget budget;
  return budget;
}

std::size_t Budget::InUse() const {
  engine::SetUpSystemDrawing();
  std::vector<Reservation> probe = ReserveEverything();
  const std::size_t obtainable = Total(probe);
  ReleaseAll(probe);
  const std::size_t unavailable = UserAddressSpan() - obtainable;
  const std::size_t ours = Total(Reservations());
  return unavailable > ours ? unavailable - ours : 0;
}

void Budget::Enforce(std::size_t limit) { CapAddressSpace(limit); }

// Nothing is kept back for reuse here: the platform's allocators free what they are given back.
std::size_t Budget::Kept() const { return 0; }
std::size_t Budget::Peak() const { return InUse(); }
void Budget::ResetPeak() {}

// The platform's allocators answer for themselves; nothing is charged here.
bool Budget::Reserve(std::size_t) { return true; }
void Budget::Release(std::size_t) {}

}  // namespace qel::memory

// The allocation side of the fault library: malloc, calloc, realloc, aligned allocations, operator
// new and the platform's pixel-memory budget, each of which fails when the countdown says so. It is
// built without sanitizers and forwards every allocation to the allocator that follows it (the C
// library's, or the sanitizer's), so that leak checks still see every block. It also skips the
// error reports' half-second pause, which thousands of failures on purpose do not need.
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fault_library.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The allocator that follows this one, found on first use. While dlsym looks it up, allocations
// come from a small static arena, which is never freed.

using MallocFunction = void* (*)(std::size_t);
using CallocFunction = void* (*)(std::size_t, std::size_t);
using ReallocFunction = void* (*)(void*, std::size_t);
using FreeFunction = void (*)(void*);
using AlignedAllocFunction = void* (*)(std::size_t, std::size_t);
using PosixMemalignFunction = int (*)(void**, std::size_t, std::size_t);

MallocFunction g_malloc;
CallocFunction g_calloc;
ReallocFunction g_realloc;
FreeFunction g_free;
AlignedAllocFunction g_alignedAlloc;
PosixMemalignFunction g_posixMemalign;

__attribute__((tls_model("initial-exec"))) thread_local bool t_resolving = false;

alignas(64) char g_arena[1 << 16];
std::atomic<std::size_t> g_arenaUsed{0};

bool InArena(const void* pointer) {
  const char* at = static_cast<const char*>(pointer);
  return at >= g_arena && at < g_arena + sizeof g_arena;
}

void* ArenaAllocate(std::size_t bytes) {
  bytes = (bytes + 63) & ~std::size_t{63};
  const std::size_t at = g_arenaUsed.fetch_add(bytes);
  if (at + bytes > sizeof g_arena) return nullptr;
  return g_arena + at;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void ResolveAllocator() {
  t_resolving = true;
  g_calloc = Next<CallocFunction>("calloc");
  g_realloc = Next<ReallocFunction>("realloc");
  g_free = Next<FreeFunction>("free");
  g_alignedAlloc = Next<AlignedAllocFunction>("aligned_alloc");
  g_posixMemalign = Next<PosixMemalignFunction>("posix_memalign");
  g_malloc = Next<MallocFunction>("malloc");
  t_resolving = false;
}

// ---------------------------------------------------------------------------------------------
// The allocation countdown: while armed, every allocation is counted, and the one whose number is
// the target fails (or, with g_failOnwards, every one from it on).

std::atomic<bool> g_allocationArmed{false};
std::atomic<long> g_allocationCount{0};
std::atomic<long> g_allocationTarget{0};
std::atomic<bool> g_failOnwards{false};
std::atomic<long> g_allocationsFailed{0};

bool g_traceFailures = false;  // QEL_FAULT_TRACE set: the stack of each failed allocation on stderr

// Depth of Spared scopes on this thread.
__attribute__((tls_model("initial-exec"))) thread_local int t_spared = 0;
// Only the thread that armed the countdown is counted: threads that start meanwhile (a logging
// pool, a sanitizer's own set-up of a new thread) would make the count differ from run to run.
__attribute__((tls_model("initial-exec"))) thread_local bool t_arming = false;

// Loads the unwinder now, not inside a failing allocation.
__attribute__((constructor)) void StartTracing() {
  if (std::getenv("QEL_FAULT_TRACE") == nullptr) return;
  g_traceFailures = true;
  void* frame;
  backtrace(&frame, 1);
}

}  // namespace

namespace faults {

void ArmAllocations(long target, bool onwards) {
  g_allocationTarget.store(target);
  g_failOnwards.store(onwards);
  g_allocationsFailed.store(0);
  g_allocationCount.store(0);
  t_arming = true;
  g_allocationArmed.store(true);
}

void DisarmAllocations(long& counted, long& failed) {
  g_allocationArmed.store(false);
  t_arming = false;
  counted = g_allocationCount.load();
  failed = g_allocationsFailed.load();
}

Spared::Spared() { ++t_spared; }
Spared::~Spared() { --t_spared; }

bool AllocationFails() {
  if (!g_allocationArmed.load(std::memory_order_relaxed) || !t_arming || t_spared > 0) return false;
  const long number = g_allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
  const long target = g_allocationTarget.load(std::memory_order_relaxed);
  if (target <= 0) return false;
  if (number == target || (number > target && g_failOnwards.load(std::memory_order_relaxed))) {
    g_allocationsFailed.fetch_add(1, std::memory_order_relaxed);
    if (g_traceFailures) {
      // Where the failed allocation was asked for, to read with addr2line (backtrace itself does
      // not allocate once it has been loaded).
      void* frames[24];
      backtrace_symbols_fd(frames, backtrace(frames, 24), 2);
    }
    return true;
  }
  return false;
}

}  // namespace faults

namespace {
using faults::AllocationFails;

void* Allocate(std::size_t bytes) {
  if (g_malloc == nullptr) {
    if (t_resolving) return ArenaAllocate(bytes);
    ResolveAllocator();
  }
  if (AllocationFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_malloc(bytes);
}

void* AllocateAligned(std::size_t alignment, std::size_t bytes) {
  if (g_malloc == nullptr) ResolveAllocator();
  if (AllocationFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* pointer = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return g_posixMemalign(&pointer, alignment, bytes) == 0 ? pointer : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The C allocator.

QEL_EXPORT void* malloc(std::size_t bytes) { return Allocate(bytes); }

QEL_EXPORT void* calloc(std::size_t count, std::size_t size) {
  if (g_malloc == nullptr) {
    if (t_resolving) {
      if (size != 0 && count > SIZE_MAX / size) return nullptr;
      return ArenaAllocate(count * size);  // static memory: already zero
    }
    ResolveAllocator();
  }
  if (AllocationFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_calloc(count, size);
}

QEL_EXPORT void* realloc(void* pointer, std::size_t bytes) {
  if (pointer != nullptr && InArena(pointer)) {
    void* moved = Allocate(bytes);
    if (moved != nullptr) {
      const std::size_t available = static_cast<std::size_t>(g_arena + sizeof g_arena - static_cast<char*>(pointer));
      std::memcpy(moved, pointer, bytes < available ? bytes : available);
    }
    return moved;
  }
  if (g_malloc == nullptr) ResolveAllocator();
  // Growing may fail; giving memory back never does, as with the C library.
  const bool grows = pointer == nullptr || bytes > malloc_usable_size(pointer);
  if (bytes != 0 && grows && AllocationFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_realloc(pointer, bytes);
}

QEL_EXPORT void free(void* pointer) {
  if (pointer == nullptr || InArena(pointer)) return;
  if (g_free == nullptr) ResolveAllocator();
  g_free(pointer);
}

QEL_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return AllocateAligned(alignment, bytes); }

QEL_EXPORT int posix_memalign(void** result, std::size_t alignment, std::size_t bytes) {
  if (g_malloc == nullptr) ResolveAllocator();
  if (AllocationFails()) return ENOMEM;
  return g_posixMemalign(result, alignment, bytes);
}

// ---------------------------------------------------------------------------------------------
// The C++ allocator, on the C one above (also where a sanitizer would give its own).

namespace {
void* NewOrThrow(std::size_t bytes) {
  void* pointer = Allocate(bytes == 0 ? 1 : bytes);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
void* NewAlignedOrThrow(std::size_t bytes, std::align_val_t alignment) {
  void* pointer = AllocateAligned(static_cast<std::size_t>(alignment), bytes == 0 ? 1 : bytes);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
}  // namespace

__attribute__((visibility("default"))) void* operator new(std::size_t bytes) { return NewOrThrow(bytes); }
__attribute__((visibility("default"))) void* operator new[](std::size_t bytes) { return NewOrThrow(bytes); }
__attribute__((visibility("default"))) void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes == 0 ? 1 : bytes);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes == 0 ? 1 : bytes);
}
__attribute__((visibility("default"))) void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return NewAlignedOrThrow(bytes, alignment);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return NewAlignedOrThrow(bytes, alignment);
}
__attribute__((visibility("default"))) void* operator new(std::size_t bytes, std::align_val_t alignment,
                                                          const std::nothrow_t&) noexcept {
  return AllocateAligned(static_cast<std::size_t>(alignment), bytes == 0 ? 1 : bytes);
}
__attribute__((visibility("default"))) void* operator new[](std::size_t bytes, std::align_val_t alignment,
                                                            const std::nothrow_t&) noexcept {
  return AllocateAligned(static_cast<std::size_t>(alignment), bytes == 0 ? 1 : bytes);
}
__attribute__((visibility("default"))) void operator delete(void* pointer) noexcept { free(pointer); }
__attribute__((visibility("default"))) void operator delete[](void* pointer) noexcept { free(pointer); }
__attribute__((visibility("default"))) void operator delete(void* pointer, std::size_t) noexcept { free(pointer); }
__attribute__((visibility("default"))) void operator delete[](void* pointer, std::size_t) noexcept { free(pointer); }
__attribute__((visibility("default"))) void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete(void* pointer, std::align_val_t) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer, std::align_val_t) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete(void* pointer, std::align_val_t,
                                                            const std::nothrow_t&) noexcept {
  free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer, std::align_val_t,
                                                              const std::nothrow_t&) noexcept {
  free(pointer);
}

// ---------------------------------------------------------------------------------------------
// The platform's pixel-memory budget and its pause: the same names as the platform library's, found
// first because this library is preloaded.

namespace qel::memory {
__attribute__((visibility("default"))) bool Reserve(std::size_t bytes) {
  static const auto next = reinterpret_cast<bool (*)(std::size_t)>(dlsym(RTLD_NEXT, "_ZN3qel6memory7ReserveEm"));
  if (AllocationFails()) return false;
  return next(bytes);
}
}  // namespace qel::memory

// The reports' pause spaces out messages for people; thousands of failures on purpose need none.
__attribute__((visibility("default"))) void Sleep(std::uint32_t) {}

// A library preloaded into qel (LD_PRELOAD) that makes faults happen on purpose, so that tests can
// show each one is handled: the k-th allocation fails (malloc and friends, operator new, and the
// pixel-memory budget), or the n-th write, read, sync, close or rename of the files under one folder
// fails with a chosen error or a short count. Scripts drive it through a small Lua table; the
// command line drives it through the environment. It also skips the error reports' half-second pause.
//
// It is built without sanitizers and forwards every allocation to the allocator that follows it (the
// C library's, or the sanitizer's), so that leak checks still see every block.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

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

// Depth of calls into library code that does not survive a failed allocation (see the end of this
// file): what it allocates is neither counted nor failed.
__attribute__((tls_model("initial-exec"))) thread_local int t_spared = 0;

bool AllocationFails() {
  if (!g_allocationArmed.load(std::memory_order_relaxed) || t_spared > 0) return false;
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

// ---------------------------------------------------------------------------------------------
// I/O faults on the files whose paths begin with a folder: descriptors opened there are tracked,
// and the n-th call of one kind on them fails.

enum Kind { kWrite, kRead, kSync, kClose, kRename, kKinds };
constexpr const char* kKindNames[kKinds] = {"write", "read", "fsync", "close", "rename"};

constexpr int kTrackedDescriptors = 4096;
std::atomic<bool> g_tracked[kTrackedDescriptors];
char g_folder[4096];
std::size_t g_folderLength = 0;

std::atomic<bool> g_ioArmed{false};
std::atomic<long> g_ioCount[kKinds];
int g_ioKind = -1;
long g_ioTarget = 0;
int g_ioError = 0;            // errno to fail with; 0 with g_ioShort
bool g_ioShort = false;       // a short count instead of an error
std::atomic<long> g_ioFired{0};

bool UnderFolder(const char* path) {
  return g_folderLength > 0 && path != nullptr && std::strncmp(path, g_folder, g_folderLength) == 0;
}

bool IsTracked(int descriptor) {
  return descriptor >= 0 && descriptor < kTrackedDescriptors && g_tracked[descriptor].load(std::memory_order_relaxed);
}

void Track(int descriptor, const char* path) {
  if (descriptor >= 0 && descriptor < kTrackedDescriptors) g_tracked[descriptor].store(UnderFolder(path));
}

void Untrack(int descriptor) {
  if (descriptor >= 0 && descriptor < kTrackedDescriptors) g_tracked[descriptor].store(false);
}

struct Fault {
  bool happens = false;
  bool shortCount = false;
  int error = 0;
};

// Counts one call of a kind on a tracked file, and says whether it is the one that fails.
Fault IoFault(Kind kind) {
  Fault fault;
  if (!g_ioArmed.load(std::memory_order_relaxed)) return fault;
  const long number = g_ioCount[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if (kind != g_ioKind || number != g_ioTarget) return fault;
  g_ioFired.fetch_add(1);
  fault.happens = true;
  fault.shortCount = g_ioShort;
  fault.error = g_ioShort ? 0 : g_ioError;
  return fault;
}

bool StreamTracked(FILE* stream) { return stream != nullptr && IsTracked(fileno(stream)); }

int ErrorNumber(const char* name) {
  if (std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(name, "EIO") == 0) return EIO;
  if (std::strcmp(name, "EFBIG") == 0) return EFBIG;
  if (std::strcmp(name, "EDQUOT") == 0) return EDQUOT;
  return 0;
}

bool KindNumber(const char* name, int& kind) {
  for (int i = 0; i < kKinds; ++i)
    if (std::strcmp(name, kKindNames[i]) == 0) {
      kind = i;
      return true;
    }
  return false;
}

void ResetIoCounts() {
  for (auto& count : g_ioCount) count.store(0);
  g_ioFired.store(0);
}

void SetFolder(const char* folder) {
  g_folderLength = 0;
  if (folder == nullptr) return;
  const std::size_t length = std::strlen(folder);
  if (length == 0 || length >= sizeof g_folder) return;
  std::memcpy(g_folder, folder, length + 1);
  g_folderLength = length;
}

// "write:3:ENOSPC" or "read:2:short": the kind, the call's number and the error.
bool ParsePlan(const char* plan) {
  char kind[16], error[16];
  long number = 0;
  if (std::sscanf(plan, "%15[a-z]:%ld:%15[A-Za-z]", kind, &number, error) != 3) return false;
  int kindNumber;
  if (!KindNumber(kind, kindNumber) || number < 1) return false;
  const bool shortCount = std::strcmp(error, "short") == 0;
  const int errorNumber = ErrorNumber(error);
  if (!shortCount && errorNumber == 0) return false;
  g_ioKind = kindNumber;
  g_ioTarget = number;
  g_ioError = errorNumber;
  g_ioShort = shortCount;
  return true;
}

// Sets the stream's error flag as a failed transfer does, so that ferror sees it.
void MarkStreamError(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }
void MarkStreamEnd(FILE* stream) { stream->_flags |= _IO_EOF_SEEN; }

// ---------------------------------------------------------------------------------------------
// The environment's plan for a whole process (the command line): QEL_FAULT_FOLDER names the folder,
// QEL_FAULT_IO the fault, QEL_FAULT_REPORT a file that receives the counts at exit.

const char* g_reportPath = nullptr;

__attribute__((constructor)) void StartFromEnvironment() {
  if (std::getenv("QEL_FAULT_TRACE") != nullptr) {
    g_traceFailures = true;
    void* frame;
    backtrace(&frame, 1);  // loads the unwinder now, not inside a failing allocation
  }
  const char* folder = std::getenv("QEL_FAULT_FOLDER");
  if (folder == nullptr) return;
  SetFolder(folder);
  const char* plan = std::getenv("QEL_FAULT_IO");
  if (plan != nullptr && !ParsePlan(plan)) {
    std::fprintf(stderr, "fault shim: QEL_FAULT_IO '%s' is not KIND:N:ERROR\n", plan);
    _exit(125);
  }
  g_reportPath = std::getenv("QEL_FAULT_REPORT");
  g_ioArmed.store(true);
}

__attribute__((destructor)) void ReportAtExit() {
  if (g_reportPath == nullptr) return;
  const int descriptor = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  char line[128];
  for (int kind = 0; kind < kKinds; ++kind) {
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", kKindNames[kind], g_ioCount[kind].load());
    if (::write(descriptor, line, static_cast<std::size_t>(length)) < 0) break;
  }
  const int length = std::snprintf(line, sizeof line, "fired %ld\n", g_ioFired.load());
  if (::write(descriptor, line, static_cast<std::size_t>(length)) < 0) {
  }
  ::close(descriptor);
}

// ---------------------------------------------------------------------------------------------
// The Lua table "fault", opened with package.loadlib(shim, "luaopen_fault").

// fault.allocations(k [, onwards]): arms the countdown; k = 0 only counts.
int LuaArmAllocations(lua_State* L) {
  const lua_Integer target = luaL_optinteger(L, 1, 0);
  g_allocationTarget.store(static_cast<long>(target));
  g_failOnwards.store(lua_toboolean(L, 2) != 0);
  g_allocationsFailed.store(0);
  g_allocationCount.store(0);
  g_allocationArmed.store(true);
  return 0;
}

// fault.stop_allocations() -> allocations counted, allocations failed.
int LuaDisarmAllocations(lua_State* L) {
  g_allocationArmed.store(false);
  lua_pushinteger(L, static_cast<lua_Integer>(g_allocationCount.load()));
  lua_pushinteger(L, static_cast<lua_Integer>(g_allocationsFailed.load()));
  return 2;
}

// fault.io(folder [, "kind:n:error"]): tracks files opened under folder from now on and arms the
// fault (none given: only counts).
int LuaArmIo(lua_State* L) {
  SetFolder(luaL_checkstring(L, 1));
  g_ioKind = -1;
  if (!lua_isnoneornil(L, 2) && !ParsePlan(luaL_checkstring(L, 2))) return luaL_argerror(L, 2, "not kind:n:error");
  ResetIoCounts();
  g_ioArmed.store(true);
  return 0;
}

// fault.stop_io() -> a table of the calls counted per kind, and how many faults happened.
int LuaDisarmIo(lua_State* L) {
  g_ioArmed.store(false);
  lua_createtable(L, 0, kKinds);
  for (int kind = 0; kind < kKinds; ++kind) {
    lua_pushinteger(L, static_cast<lua_Integer>(g_ioCount[kind].load()));
    lua_setfield(L, -2, kKindNames[kind]);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(g_ioFired.load()));
  return 2;
}

// fault.open_descriptors() -> the number of entries in /proc/self/fd, counted without opening a
// Lua file.
int LuaOpenDescriptors(lua_State* L) {
  int count = 0;
  for (int descriptor = 0; descriptor < 65536; ++descriptor)
    if (fcntl(descriptor, F_GETFD) != -1) ++count;
  lua_pushinteger(L, count);
  return 1;
}

// fault.files(folder) -> the number of entries in folder (without "." and ".."), or nil.
int LuaCountFiles(lua_State* L) {
  DIR* folder = opendir(luaL_checkstring(L, 1));
  if (folder == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(folder);
  lua_pushinteger(L, count);
  return 1;
}

}  // namespace

QEL_EXPORT int luaopen_fault(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"allocations", LuaArmAllocations},
      {"stop_allocations", LuaDisarmAllocations},
      {"io", LuaArmIo},
      {"stop_io", LuaDisarmIo},
      {"open_descriptors", LuaOpenDescriptors},
      {"files", LuaCountFiles},
      {nullptr, nullptr},
  };
  luaL_register(L, "fault", functions);
  return 1;
}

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
  static const auto next = Next<bool (*)(std::size_t)>("_ZN3qel6memory7ReserveEm");
  if (AllocationFails()) return false;
  return next(bytes);
}
}  // namespace qel::memory

// The reports' pause spaces out messages for people; thousands of failures on purpose need none.
__attribute__((visibility("default"))) void Sleep(std::uint32_t) {}

// ---------------------------------------------------------------------------------------------
// Opening and closing: which descriptors are tracked.

namespace {
template <typename Function>
Function NextIo(Function& cache, const char* name) {
  if (cache == nullptr) cache = Next<Function>(name);
  return cache;
}
using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FopenFunction = FILE* (*)(const char*, const char*);
using MkostempFunction = int (*)(char*, int);
using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);
OpenFunction g_open, g_open64;
OpenAtFunction g_openat, g_openat64;
FopenFunction g_fopen, g_fopen64;
MkostempFunction g_mkostemp;
CloseFunction g_close;
FcloseFunction g_fclose;

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}
}  // namespace

QEL_EXPORT int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  const int descriptor = NextIo(g_open, "open")(path, flags, mode);
  Track(descriptor, path);
  return descriptor;
}

QEL_EXPORT int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  const int descriptor = NextIo(g_open64, "open64")(path, flags, mode);
  Track(descriptor, path);
  return descriptor;
}

QEL_EXPORT int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  const int descriptor = NextIo(g_openat, "openat")(folder, path, flags, mode);
  Track(descriptor, path);
  return descriptor;
}

QEL_EXPORT int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  const int descriptor = NextIo(g_openat64, "openat64")(folder, path, flags, mode);
  Track(descriptor, path);
  return descriptor;
}

QEL_EXPORT FILE* fopen(const char* path, const char* mode) {
  FILE* stream = NextIo(g_fopen, "fopen")(path, mode);
  if (stream != nullptr) Track(fileno(stream), path);
  return stream;
}

QEL_EXPORT FILE* fopen64(const char* path, const char* mode) {
  FILE* stream = NextIo(g_fopen64, "fopen64")(path, mode);
  if (stream != nullptr) Track(fileno(stream), path);
  return stream;
}

QEL_EXPORT int mkostemp(char* pattern, int flags) {
  const int descriptor = NextIo(g_mkostemp, "mkostemp")(pattern, flags);
  Track(descriptor, pattern);
  return descriptor;
}

QEL_EXPORT int close(int descriptor) {
  const bool tracked = IsTracked(descriptor);
  Untrack(descriptor);
  const Fault fault = tracked ? IoFault(kClose) : Fault{};
  const int result = NextIo(g_close, "close")(descriptor);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;  // the descriptor is gone all the same, as after a real failure
    return -1;
  }
  return result;
}

QEL_EXPORT int fclose(FILE* stream) {
  const int descriptor = stream != nullptr ? fileno(stream) : -1;
  const bool tracked = IsTracked(descriptor);
  Untrack(descriptor);
  const Fault fault = tracked ? IoFault(kClose) : Fault{};
  const int result = NextIo(g_fclose, "fclose")(stream);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return EOF;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Transfers.

namespace {
using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
using PwriteFunction = ssize_t (*)(int, const void*, std::size_t, off_t);
using ReadFunction = ssize_t (*)(int, void*, std::size_t);
using PreadFunction = ssize_t (*)(int, void*, std::size_t, off_t);
using FwriteFunction = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
using FreadFunction = std::size_t (*)(void*, std::size_t, std::size_t, FILE*);
using FflushFunction = int (*)(FILE*);
using FseekFunction = int (*)(FILE*, long, int);
using SyncFunction = int (*)(int);
using RenameFunction = int (*)(const char*, const char*);
using RenameAtFunction = int (*)(int, const char*, int, const char*);
using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned int);
WriteFunction g_write;
PwriteFunction g_pwrite;
ReadFunction g_read;
PreadFunction g_pread;
FwriteFunction g_fwrite;
FreadFunction g_fread;
FflushFunction g_fflush;
FseekFunction g_fseek;
SyncFunction g_fsync, g_fdatasync;
RenameFunction g_rename, g_link;
RenameAtFunction g_renameat;
RenameAt2Function g_renameat2;

// A short transfer moves half of what was asked (at least one byte when more than one was asked).
std::size_t ShortPart(std::size_t bytes) { return bytes / 2; }
}  // namespace

QEL_EXPORT ssize_t write(int descriptor, const void* data, std::size_t bytes) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    if (fault.shortCount && bytes > 1) return NextIo(g_write, "write")(descriptor, data, ShortPart(bytes));
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_write, "write")(descriptor, data, bytes);
}

QEL_EXPORT ssize_t pwrite(int descriptor, const void* data, std::size_t bytes, off_t offset) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    if (fault.shortCount && bytes > 1) return NextIo(g_pwrite, "pwrite")(descriptor, data, ShortPart(bytes), offset);
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_pwrite, "pwrite")(descriptor, data, bytes, offset);
}

QEL_EXPORT ssize_t read(int descriptor, void* data, std::size_t bytes) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kRead) : Fault{};
  if (fault.happens) {
    if (fault.shortCount && bytes > 1) return NextIo(g_read, "read")(descriptor, data, ShortPart(bytes));
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_read, "read")(descriptor, data, bytes);
}

QEL_EXPORT ssize_t pread(int descriptor, void* data, std::size_t bytes, off_t offset) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kRead) : Fault{};
  if (fault.happens) {
    if (fault.shortCount && bytes > 1) return NextIo(g_pread, "pread")(descriptor, data, ShortPart(bytes), offset);
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_pread, "pread")(descriptor, data, bytes, offset);
}

// A failed stream write: what fits of the data goes out, the stream's error flag is set.
QEL_EXPORT std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  const Fault fault = StreamTracked(stream) ? IoFault(kWrite) : Fault{};
  const auto next = NextIo(g_fwrite, "fwrite");
  if (!fault.happens || size == 0 || count == 0) return next(data, size, count, stream);
  std::size_t items = 0;
  if (fault.shortCount) {
    const std::size_t bytes = ShortPart(size * count);
    items = next(data, 1, bytes, stream) / size;
    errno = ENOSPC;
  } else {
    errno = fault.error;
  }
  MarkStreamError(stream);
  return items;
}

// A failed stream read: an error gives nothing and sets the error flag; a short count gives half
// and ends the stream, as a truncated file does.
QEL_EXPORT std::size_t fread(void* data, std::size_t size, std::size_t count, FILE* stream) {
  const Fault fault = StreamTracked(stream) ? IoFault(kRead) : Fault{};
  const auto next = NextIo(g_fread, "fread");
  if (!fault.happens || size == 0 || count == 0) return next(data, size, count, stream);
  if (fault.shortCount) {
    const std::size_t bytes = ShortPart(size * count);
    const std::size_t items = next(data, 1, bytes, stream) / size;
    MarkStreamEnd(stream);
    return items;
  }
  errno = fault.error;
  MarkStreamError(stream);
  return 0;
}

QEL_EXPORT int fflush(FILE* stream) {
  const Fault fault = StreamTracked(stream) ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    errno = fault.shortCount ? ENOSPC : fault.error;
    MarkStreamError(stream);
    return EOF;
  }
  return NextIo(g_fflush, "fflush")(stream);
}

// A seek writes what the stream still holds: with data pending it counts as a write, and a failure
// leaves the position where it was.
QEL_EXPORT int fseek(FILE* stream, long offset, int whence) {
  const Fault fault = StreamTracked(stream) && __fpending(stream) > 0 ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    errno = fault.shortCount ? ENOSPC : fault.error;
    MarkStreamError(stream);
    return -1;
  }
  return NextIo(g_fseek, "fseek")(stream, offset, whence);
}

QEL_EXPORT int fsync(int descriptor) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kSync) : Fault{};
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_fsync, "fsync")(descriptor);
}

QEL_EXPORT int fdatasync(int descriptor) {
  const Fault fault = IsTracked(descriptor) ? IoFault(kSync) : Fault{};
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_fdatasync, "fdatasync")(descriptor);
}

namespace {
Fault RenameFault(const char* from, const char* to) {
  return UnderFolder(from) || UnderFolder(to) ? IoFault(kRename) : Fault{};
}
}  // namespace

QEL_EXPORT int rename(const char* from, const char* to) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_rename, "rename")(from, to);
}

QEL_EXPORT int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_renameat, "renameat")(fromFolder, from, toFolder, to);
}

QEL_EXPORT int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_renameat2, "renameat2")(fromFolder, from, toFolder, to, flags);
}

QEL_EXPORT int link(const char* from, const char* to) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_link, "link")(from, to);
}

// ---------------------------------------------------------------------------------------------
// fontconfig 2.14 dereferences the null of a failed allocation inside its substitution (FcValueSave
// called from FcConfigSubstituteWithPat), its sort (FcFontSetSort) and its object sets (the copy of
// the name in FcObjectSetAdd, read later by FcFontList), so a failed allocation there ends the
// process whatever its caller does. Allocations inside its matching calls are spared; its
// small calls that say "no memory" (patterns, character sets, object sets) are still failed.

struct FcConfigOpaque;
struct FcPatternOpaque;
using FcConfigSubstituteFunction = int (*)(FcConfigOpaque*, FcPatternOpaque*, int);
using FcDefaultSubstituteFunction = void (*)(FcPatternOpaque*);
using FcFontSortFunction = void* (*)(FcConfigOpaque*, FcPatternOpaque*, int, void*, int*);
using FcFontMatchFunction = FcPatternOpaque* (*)(FcConfigOpaque*, FcPatternOpaque*, int*);
using FcFontListFunction = void* (*)(FcConfigOpaque*, FcPatternOpaque*, void*);
using FcInitFunction = int (*)();
using FcObjectSetAddFunction = int (*)(void*, const char*);
using FcConfigGetCurrentFunction = FcConfigOpaque* (*)();

namespace {
class Spared {
 public:
  Spared() { ++t_spared; }
  ~Spared() { --t_spared; }
  Spared(const Spared&) = delete;
  Spared& operator=(const Spared&) = delete;
};
}  // namespace

QEL_EXPORT int FcConfigSubstitute(FcConfigOpaque* config, FcPatternOpaque* pattern, int kind) {
  static const auto next = Next<FcConfigSubstituteFunction>("FcConfigSubstitute");
  Spared spared;
  return next(config, pattern, kind);
}

QEL_EXPORT void FcDefaultSubstitute(FcPatternOpaque* pattern) {
  static const auto next = Next<FcDefaultSubstituteFunction>("FcDefaultSubstitute");
  Spared spared;
  next(pattern);
}

QEL_EXPORT void* FcFontSort(FcConfigOpaque* config, FcPatternOpaque* pattern, int trim, void* charsets, int* result) {
  static const auto next = Next<FcFontSortFunction>("FcFontSort");
  Spared spared;
  return next(config, pattern, trim, charsets, result);
}

QEL_EXPORT FcPatternOpaque* FcFontMatch(FcConfigOpaque* config, FcPatternOpaque* pattern, int* result) {
  static const auto next = Next<FcFontMatchFunction>("FcFontMatch");
  Spared spared;
  return next(config, pattern, result);
}

QEL_EXPORT void* FcFontList(FcConfigOpaque* config, FcPatternOpaque* pattern, void* objects) {
  static const auto next = Next<FcFontListFunction>("FcFontList");
  Spared spared;
  return next(config, pattern, objects);
}

QEL_EXPORT int FcInit() {
  static const auto next = Next<FcInitFunction>("FcInit");
  Spared spared;
  return next();
}

QEL_EXPORT FcConfigOpaque* FcConfigGetCurrent() {
  static const auto next = Next<FcConfigGetCurrentFunction>("FcConfigGetCurrent");
  Spared spared;
  return next();
}

QEL_EXPORT int FcObjectSetAdd(void* objects, const char* name) {
  static const auto next = Next<FcObjectSetAddFunction>("FcObjectSetAdd");
  Spared spared;
  return next(objects, name);
}

// The file side of the fault library: the descriptors and streams opened under one folder are
// tracked, and the planned call of one kind on them (write, read, sync, close or rename) fails with
// an error or a short count, as the system's would. For the command line, QEL_FAULT_FOLDER,
// QEL_FAULT_IO and QEL_FAULT_REPORT give the plan for the whole process.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fault_library.h"

namespace {

// Looks a function up in the objects loaded after this library. A wrapper below that called its
// own name would come back to itself; RTLD_NEXT skips this library and finds the system's
// function.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// ---------------------------------------------------------------------------------------------
// I/O faults on the files whose paths begin with a folder: descriptors opened there are tracked,
// and the n-th call of one kind on them fails.

using faults::Kind;
using faults::kWrite;
using faults::kRead;
using faults::kSync;
using faults::kClose;
using faults::kRename;
using faults::kKinds;
// Indexed by Kind, so the order must follow the enum. The same words are the plan's spelling, the
// report's labels and KindName's results; a sync fault is therefore planned as "fsync".
constexpr const char* kKindNames[kKinds] = {"write", "read", "fsync", "close", "rename"};

// Descriptors from 4096 up have no slot: they are never tracked, and their calls pass through
// uncounted.
constexpr int kTrackedDescriptors = 4096;
std::atomic<bool> g_tracked[kTrackedDescriptors];
char g_folder[4096];
std::size_t g_folderLength = 0;

// While this is false, IoFault returns before it counts, though opens and closes still keep
// g_tracked up to date.
std::atomic<bool> g_ioArmed{false};
std::atomic<long> g_ioCount[kKinds];
// -1 equals no kind, so calls are counted and none fails.
int g_ioKind = -1;
long g_ioTarget = 0;
int g_ioError = 0;            // errno to fail with; 0 with g_ioShort
bool g_ioShort = false;       // a short count instead of an error
std::atomic<long> g_ioFired{0};

// A plain text prefix test, with no path resolved: folder "/tmp/a" also takes in "/tmp/ab", and a
// relative path matches only a folder given in the same relative form. With no folder set, nothing
// matches.
bool UnderFolder(const char* path) {
  return g_folderLength > 0 && path != nullptr && std::strncmp(path, g_folder, g_folderLength) == 0;
}

// The range check comes first, so -1 from a failed open or from fileno is simply untracked.
bool IsTracked(int descriptor) {
  return descriptor >= 0 && descriptor < kTrackedDescriptors && g_tracked[descriptor].load(std::memory_order_relaxed);
}

// Stores the answer even when it is false, because the system reuses descriptor numbers: a file
// outside the folder must not inherit the mark of an earlier one. The -1 of a failed open is
// ignored.
void Track(int descriptor, const char* path) {
  if (descriptor >= 0 && descriptor < kTrackedDescriptors) g_tracked[descriptor].store(UnderFolder(path));
}

void Untrack(int descriptor) {
  if (descriptor >= 0 && descriptor < kTrackedDescriptors) g_tracked[descriptor].store(false);
}

// The default value means no fault. When one happens, either shortCount is set and error is 0, or
// error holds the errno; callers that have no count to shorten test error alone.
struct Fault {
  bool happens = false;
  bool shortCount = false;
  int error = 0;
};

// Counts one call of a kind on a tracked file, and says whether it is the one that fails.
Fault IoFault(Kind kind) {
  // Counting applies to every kind while armed, not just the planned one, so that the totals can
  // be reported.
  Fault fault;
  if (!g_ioArmed.load(std::memory_order_relaxed)) return fault;
  // fetch_add returns the old value, so the first call is number 1. Each number is handed out
  // once, so with several threads at most one call matches the target between two resets.
  const long number = g_ioCount[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if (kind != g_ioKind || number != g_ioTarget) return fault;
  g_ioFired.fetch_add(1);
  fault.happens = true;
  fault.shortCount = g_ioShort;
  fault.error = g_ioShort ? 0 : g_ioError;
  return fault;
}

// The null check matters for fflush(nullptr), which flushes all streams and belongs to no single
// descriptor.
bool StreamTracked(FILE* stream) { return stream != nullptr && IsTracked(fileno(stream)); }

// Returns 0 for a name it does not know, which ParsePlan takes as a refusal unless the word is
// "short". A new error must be added here before a plan can name it.
int ErrorNumber(const char* name) {
  if (std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(name, "EIO") == 0) return EIO;
  if (std::strcmp(name, "EFBIG") == 0) return EFBIG;
  if (std::strcmp(name, "EDQUOT") == 0) return EDQUOT;
  return 0;
}

// Leaves kind untouched when the name is unknown.
bool KindNumber(const char* name, int& kind) {
  for (int i = 0; i < kKinds; ++i)
    if (std::strcmp(name, kKindNames[i]) == 0) {
      kind = i;
      return true;
    }
  return false;
}

// Call numbers in a plan are relative to the last reset: after it, "write:3:EIO" means the third
// tracked write from here.
void ResetIoCounts() {
  for (auto& count : g_ioCount) count.store(0);
  g_ioFired.store(0);
}

// The length goes to zero first and is set last, so a null, empty or too long folder leaves
// tracking off. Descriptors that are already open keep their marks; only later opens see the new
// folder.
void SetTrackedFolder(const char* folder) {
  g_folderLength = 0;
  if (folder == nullptr) return;
  const std::size_t length = std::strlen(folder);
  if (length == 0 || length >= sizeof g_folder) return;
  std::memcpy(g_folder, folder, length + 1);
  g_folderLength = length;
}

// "write:3:ENOSPC" or "read:2:short": the kind, the call's number and the error.
bool ParsePlan(const char* plan) {
  // The 15 in the scan's widths leaves room for the terminating null in these 16-byte buffers.
  char kind[16], error[16];
  long number = 0;
  if (std::sscanf(plan, "%15[a-z]:%ld:%15[A-Za-z]", kind, &number, error) != 3) return false;
  int kindNumber;
  if (!KindNumber(kind, kindNumber) || number < 1) return false;
  const bool shortCount = std::strcmp(error, "short") == 0;
  const int errorNumber = ErrorNumber(error);
  // The plan's variables are written only after every check has passed, so a refused text leaves
  // the former plan as it was. "write:3:ENOSPC" gives target 3 with ENOSPC; "read:2:short" gives
  // target 2 with error 0 and the short flag.
  if (!shortCount && errorNumber == 0) return false;
  g_ioKind = kindNumber;
  g_ioTarget = number;
  g_ioError = errorNumber;
  g_ioShort = shortCount;
  return true;
}

// Sets the stream's error flag as a failed transfer does, so that ferror sees it.
void MarkStreamError(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }
// Makes feof report the end of the stream.
void MarkStreamEnd(FILE* stream) { stream->_flags |= _IO_EOF_SEEN; }

// ---------------------------------------------------------------------------------------------
// The environment's plan for a whole process (the command line): QEL_FAULT_FOLDER names the folder,
// QEL_FAULT_IO the fault, QEL_FAULT_REPORT a file that receives the counts at exit.

const char* g_reportPath = nullptr;

// Runs when the library is loaded. Without QEL_FAULT_FOLDER nothing is armed and no report is
// written; with a folder but no QEL_FAULT_IO, calls are only counted.
__attribute__((constructor)) void StartFromEnvironment() {
  const char* folder = std::getenv("QEL_FAULT_FOLDER");
  if (folder == nullptr) return;
  SetTrackedFolder(folder);
  const char* plan = std::getenv("QEL_FAULT_IO");
  if (plan != nullptr && !ParsePlan(plan)) {
    std::fprintf(stderr, "fault library: QEL_FAULT_IO '%s' is not KIND:N:ERROR\n", plan);
    // Ends at once without running exit handlers or destructors, so a mistyped plan cannot pass
    // for a run in which no fault happened.
    _exit(125);
  }
  g_reportPath = std::getenv("QEL_FAULT_REPORT");
  g_ioArmed.store(true);
}

// Writes one line per kind, such as "write 12", and then "fired 1" when the planned fault was
// reached. "fired 0" tells that the run made fewer calls of the kind than the plan's number.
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

}  // namespace

namespace faults {

// Answers "?" for a number outside the table instead of reading past it.
const char* KindName(int kind) { return kind >= 0 && kind < kKinds ? kKindNames[kind] : "?"; }

void SetFolder(const char* folder) { SetTrackedFolder(folder); }

// The kind is cleared first, so both a null plan and a refused one leave a state that only counts.
bool SetPlan(const char* plan) {
  g_ioKind = -1;
  return plan == nullptr || ParsePlan(plan);
}

// Resets before arming; the other way round, a call made in between would be counted and then
// lost.
void ArmIo() {
  ResetIoCounts();
  g_ioArmed.store(true);
}

// Stops the counting before it copies the totals. The array is taken by reference with its size,
// so a caller's array of another length does not compile.
void DisarmIo(long (&counts)[kKinds], long& fired) {
  g_ioArmed.store(false);
  for (int kind = 0; kind < kKinds; ++kind) counts[kind] = g_ioCount[kind].load();
  fired = g_ioFired.load();
}

}  // namespace faults

// ---------------------------------------------------------------------------------------------
// Opening and closing: which descriptors are tracked.

namespace {
// Each wrapper keeps its own cache, filled on its first call. The caches are zero from the start
// of the process, so a wrapper also works when it is called before any constructor here has run.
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

// Reading a variadic argument that was not passed is undefined, so the mode is fetched only when
// the flags hold one of these bits, and 0 is forwarded otherwise.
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

// The folder descriptor plays no part in tracking; only the text of path is compared.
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
  // By now mkostemp has replaced the X's in place, so the name that is checked is the real one.
  Track(descriptor, pattern);
  return descriptor;
}

QEL_EXPORT int close(int descriptor) {
  const bool tracked = IsTracked(descriptor);
  // Must come before the real close: once the number is free, another thread may open a file under
  // it, and clearing the mark later would wipe that file's.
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
  // The descriptor has to be read before the real fclose, after which the stream may no longer be
  // touched.
  const int descriptor = stream != nullptr ? fileno(stream) : -1;
  const bool tracked = IsTracked(descriptor);
  Untrack(descriptor);
  const Fault fault = tracked ? IoFault(kClose) : Fault{};
  const int result = NextIo(g_fclose, "fclose")(stream);
  // The stream is closed even when a fault is reported. A "close" plan with "short" has error 0,
  // so it counts as fired but returns the real result.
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
    // A planned short write of 10 bytes really writes 5 and returns that count. One byte cannot be
    // halved without becoming 0, so such a call goes through whole, although the fault counts as
    // fired.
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
    // The offset stays the same, so the first half lands where the caller wanted it. Plain and
    // positioned writes share one counter.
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
    // Only half is asked of the file, so the rest stays unread and the caller's next read
    // continues there.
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
  // An empty transfer is still counted, but it has no items to fail on.
  if (!fault.happens || size == 0 || count == 0) return next(data, size, count, stream);
  std::size_t items = 0;
  if (fault.shortCount) {
    const std::size_t bytes = ShortPart(size * count);
    // An item size of 1 makes the result a byte count, which is then turned into whole items.
    // Three items of 8 bytes: 12 of 24 bytes go out and 1 item is reported, with 4 bytes of the
    // second already in the stream.
    items = next(data, 1, bytes, stream) / size;
    // A short plan carries no errno, so ENOSPC is used. It is set after the real call, which could
    // change errno itself.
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
    // Rounds down as fwrite does: of three 8-byte items, 12 bytes are consumed and 1 item is
    // returned.
    const std::size_t items = next(data, 1, bytes, stream) / size;
    MarkStreamEnd(stream);
    return items;
  }
  errno = fault.error;
  MarkStreamError(stream);
  return 0;
}

// Counts as a write whether or not data is pending. A flush has no count to shorten, so a short
// plan fails it with ENOSPC, and the real flush is not called.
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
  // __fpending is reached only for a tracked, and so non-null, stream. With an empty output buffer
  // the seek is neither counted nor failed.
  const Fault fault = StreamTracked(stream) && __fpending(stream) > 0 ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    errno = fault.shortCount ? ENOSPC : fault.error;
    MarkStreamError(stream);
    return -1;
  }
  return NextIo(g_fseek, "fseek")(stream, offset, whence);
}

// Shares the kSync counter with fdatasync: "fsync:2:EIO" fails the second call of either. A short
// plan has no error to give, so the real sync runs.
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
// One name under the folder is enough, and a call with both names there still counts once.
Fault RenameFault(const char* from, const char* to) {
  return UnderFolder(from) || UnderFolder(to) ? IoFault(kRename) : Fault{};
}
}  // namespace

QEL_EXPORT int rename(const char* from, const char* to) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    // Returns before the real call, so both names stay as they were.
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

// Making a hard link counts as a rename, so a plan's number runs over both.
QEL_EXPORT int link(const char* from, const char* to) {
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_link, "link")(from, to);
}

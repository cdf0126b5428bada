// The fault library's transfers, syncs and renames: the planned call on a tracked file fails with
// an error or moves half of what was asked, as the system's would.
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "io_fault_plan.h"

using faults::kClose;
using faults::kRead;
using faults::kRename;
using faults::kSync;
using faults::kWrite;
using namespace faults::io;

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
// link has the same signature as rename, so they share a type but not a slot.
RenameFunction g_rename, g_link;
RenameAtFunction g_renameat;
RenameAt2Function g_renameat2;

// A short transfer moves half of what was asked (at least one byte when more than one was asked).
std::size_t ShortPart(std::size_t bytes) { return bytes / 2; }
}  // namespace

QEL_EXPORT ssize_t write(int descriptor, const void* data, std::size_t bytes) {
  // IoFault advances the count each time it is asked, so it is asked just once per call. With
  // "write:3:ENOSPC" the third counted call returns -1 and sends nothing, and the fourth goes
  // through.
  const Fault fault = IsTracked(descriptor) ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    // A request of 10 bytes passes on 5 and returns what the system really wrote. One byte can't
    // be halved without becoming 0, so such a call goes through whole, with the fault used up.
    if (fault.shortCount && bytes > 1) return NextIo(g_write, "write")(descriptor, data, ShortPart(bytes));
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_write, "write")(descriptor, data, bytes);
}

QEL_EXPORT ssize_t pwrite(int descriptor, const void* data, std::size_t bytes, off_t offset) {
  // pwrite, write, fwrite, fflush and some fseek calls share the kWrite count, so a plan's number
  // runs across all of them.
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
    // The file position moves only past the bytes really read, so the next read continues there.
    // Halving a request of 1 would return 0, which callers take for the end of the file.
    if (fault.shortCount && bytes > 1) return NextIo(g_read, "read")(descriptor, data, ShortPart(bytes));
    if (!fault.shortCount) {
      errno = fault.error;
      return -1;
    }
  }
  return NextIo(g_read, "read")(descriptor, data, bytes);
}

QEL_EXPORT ssize_t pread(int descriptor, void* data, std::size_t bytes, off_t offset) {
  // Shares the kRead count with read and fread.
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
  // An empty request passes straight on, which also keeps size 0 away from the division below. It
  // has been counted all the same, and uses up the fault if it was the planned call.
  if (!fault.happens || size == 0 || count == 0) return next(data, size, count, stream);
  std::size_t items = 0;
  if (fault.shortCount) {
    const std::size_t bytes = ShortPart(size * count);
    // Writing in units of one byte lets the cut fall inside an item, and the division reports
    // whole items only. Size 8 and count 3 make 24 bytes: 12 go out and 1 item is reported, with 4
    // bytes of the second also in the stream.
    items = next(data, 1, bytes, stream) / size;
    // A short plan carries error 0, so a cause for the failure is supplied here.
    errno = ENOSPC;
  } else {
    errno = fault.error;
  }
  // The shortened write may have succeeded as far as the C library knows, so the flag is set by
  // hand.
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
    // Size 4 and count 5 make 20 bytes: 10 are read and 2 items reported, while 2 bytes of a third
    // also reach the buffer.
    const std::size_t items = next(data, 1, bytes, stream) / size;
    // Set after the real read, so feof explains the low count while this adds no error flag.
    MarkStreamEnd(stream);
    return items;
  }
  // The real fread isn't called, so the buffer and the stream's position stay as they were.
  errno = fault.error;
  MarkStreamError(stream);
  return 0;
}

QEL_EXPORT int fflush(FILE* stream) {
  // fflush(nullptr) names no single stream, so it is neither counted nor failed.
  const Fault fault = StreamTracked(stream) ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    // A flush has no half result to report, so a short plan fails as ENOSPC. The real flush is
    // skipped and the pending data stays in the stream.
    errno = fault.shortCount ? ENOSPC : fault.error;
    MarkStreamError(stream);
    return EOF;
  }
  return NextIo(g_fflush, "fflush")(stream);
}

// A seek writes what the stream still holds: with data pending it counts as a write, and a failure
// leaves the position where it was.
QEL_EXPORT int fseek(FILE* stream, long offset, int whence) {
  // StreamTracked comes first because it turns away a null stream before __fpending looks at it. A
  // seek with nothing pending leaves the write count untouched.
  const Fault fault = StreamTracked(stream) && __fpending(stream) > 0 ? IoFault(kWrite) : Fault{};
  if (fault.happens) {
    errno = fault.shortCount ? ENOSPC : fault.error;
    MarkStreamError(stream);
    return -1;
  }
  return NextIo(g_fseek, "fseek")(stream, offset, whence);
}

QEL_EXPORT int fsync(int descriptor) {
  // fsync and fdatasync share the kSync count.
  const Fault fault = IsTracked(descriptor) ? IoFault(kSync) : Fault{};
  // A sync moves no counted bytes, so a short plan lets the real call run. A planned error returns
  // without syncing.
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
// Renames are matched by path, not by tracked descriptor. Either end under the folder is enough,
// and a call with both ends there still counts once.
Fault RenameFault(const char* from, const char* to) {
  return UnderFolder(from) || UnderFolder(to) ? IoFault(kRename) : Fault{};
}
}  // namespace

QEL_EXPORT int rename(const char* from, const char* to) {
  const Fault fault = RenameFault(from, to);
  // The failure comes before the real call, so both names stay as they were.
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_rename, "rename")(from, to);
}

QEL_EXPORT int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  // The two folder descriptors aren't consulted: the paths are compared as written.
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
  // A link counts as a rename: with "rename:2:EIO", one rename followed by one link makes the link
  // fail.
  const Fault fault = RenameFault(from, to);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return NextIo(g_link, "link")(from, to);
}

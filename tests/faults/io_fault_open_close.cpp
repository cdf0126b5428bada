// The fault library's opening and closing calls: the descriptors opened under the folder are
// tracked, and a planned close fails after the descriptor is gone, as a real one does.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "io_fault_plan.h"

using faults::kClose;
using faults::kRead;
using faults::kRename;
using faults::kSync;
using faults::kWrite;
using namespace faults::io;

namespace {
using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FopenFunction = FILE* (*)(const char*, const char*);
using MkostempFunction = int (*)(char*, int);
using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);
// Each pointer starts null and is filled by NextIo on the first call, with the definition that
// follows this library's own, so a wrapper doesn't call itself. Every name needs its own slot,
// because NextIo returns a filled slot without looking at the name.
OpenFunction g_open, g_open64;
OpenAtFunction g_openat, g_openat64;
FopenFunction g_fopen, g_fopen64;
MkostempFunction g_mkostemp;
CloseFunction g_close;
FcloseFunction g_fclose;

// With O_WRONLY | O_CREAT and 0644 this reads 0644 from the list; with plain O_RDONLY it gives 0
// and leaves the list alone.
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
  // A failed open gives -1, which Track ignores. A path outside the folder clears the mark, so a
  // reused number doesn't inherit an old one.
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
  // Only the path's text is compared with the folder; the folder descriptor plays no part.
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
  // The stream is tracked through its descriptor, which is how StreamTracked finds it again.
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
  // The mark is read first and dropped before the real close: once the number is free, another
  // thread may open a file on it, and a later Untrack would wipe that file's mark.
  Untrack(descriptor);
  const Fault fault = tracked ? IoFault(kClose) : Fault{};
  const int result = NextIo(g_close, "close")(descriptor);
  // A "short" plan has error 0, so the real result is returned, though the fault still counts as
  // fired.
  if (fault.happens && fault.error != 0) {
    errno = fault.error;  // the descriptor is gone all the same, as after a real failure
    return -1;
  }
  return result;
}

QEL_EXPORT int fclose(FILE* stream) {
  // The descriptor has to be read now, since the stream is gone after the real fclose.
  const int descriptor = stream != nullptr ? fileno(stream) : -1;
  const bool tracked = IsTracked(descriptor);
  Untrack(descriptor);
  const Fault fault = tracked ? IoFault(kClose) : Fault{};
  // The real call runs even when a failure is planned, so the stream is released and the caller
  // must not use it after EOF.
  const int result = NextIo(g_fclose, "fclose")(stream);
  if (fault.happens && fault.error != 0) {
    errno = fault.error;
    return EOF;
  }
  return result;
}

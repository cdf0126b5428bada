// The file side of the fault library, its plan: the descriptors and streams opened under one folder
// are tracked, and the planned call of one kind on them (write, read, sync, close or rename) fails with
// an error or a short count, as the system's would. For the command line, QEL_FAULT_FOLDER,
// QEL_FAULT_IO and QEL_FAULT_REPORT give the plan for the whole process.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io_fault_plan.h"

namespace {

// I/O faults on the files whose paths begin with a folder: descriptors opened there are tracked,
// and the n-th call of one kind on them fails.

using faults::Kind;
using faults::kWrite;
using faults::kRead;
using faults::kSync;
using faults::kClose;
using faults::kRename;
using faults::kKinds;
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

}  // namespace

namespace faults::io {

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

void MarkStreamError(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }
void MarkStreamEnd(FILE* stream) { stream->_flags |= _IO_EOF_SEEN; }

}  // namespace faults::io

namespace {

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


// ---------------------------------------------------------------------------------------------
// The environment's plan for a whole process (the command line): QEL_FAULT_FOLDER names the folder,
// QEL_FAULT_IO the fault, QEL_FAULT_REPORT a file that receives the counts at exit.

const char* g_reportPath = nullptr;

__attribute__((constructor)) void StartFromEnvironment() {
  const char* folder = std::getenv("QEL_FAULT_FOLDER");
  if (folder == nullptr) return;
  SetTrackedFolder(folder);
  const char* plan = std::getenv("QEL_FAULT_IO");
  if (plan != nullptr && !ParsePlan(plan)) {
    std::fprintf(stderr, "fault library: QEL_FAULT_IO '%s' is not KIND:N:ERROR\n", plan);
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

}  // namespace

namespace faults {

const char* KindName(int kind) { return kind >= 0 && kind < kKinds ? kKindNames[kind] : "?"; }

void SetFolder(const char* folder) { SetTrackedFolder(folder); }

bool SetPlan(const char* plan) {
  g_ioKind = -1;
  return plan == nullptr || ParsePlan(plan);
}

void ArmIo() {
  ResetIoCounts();
  g_ioArmed.store(true);
}

void DisarmIo(long (&counts)[kKinds], long& fired) {
  g_ioArmed.store(false);
  for (int kind = 0; kind < kKinds; ++kind) counts[kind] = g_ioCount[kind].load();
  fired = g_ioFired.load();
}

}  // namespace faults

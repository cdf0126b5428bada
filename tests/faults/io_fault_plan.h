// The fault library's I/O plan as the intercepted file calls ask it: which descriptors and streams
// are tracked, and whether the call being made is the planned one that fails. io_fault_plan.cpp keeps
// the plan; io_fault_open_close.cpp and io_fault_transfers.cpp are the calls.
#pragma once

#include <dlfcn.h>
#include <stdio.h>

#include "fault_library.h"

namespace faults::io {

// Whether a path lies under the tracked folder.
bool UnderFolder(const char* path);
bool IsTracked(int descriptor);
// Tracks the descriptor when its path lies under the folder, forgets it otherwise.
void Track(int descriptor, const char* path);
void Untrack(int descriptor);

// How the call being made fails: with an error, or with a short count.
struct Fault {
  bool happens = false;
  bool shortCount = false;
  int error = 0;
};

// Counts one call of a kind on a tracked file, and says whether it is the one that fails.
Fault IoFault(Kind kind);
bool StreamTracked(FILE* stream);
// Sets the stream's error or end flag as a failed transfer does, so that ferror and feof see it.
void MarkStreamError(FILE* stream);
void MarkStreamEnd(FILE* stream);

// The system's definition of a call, looked up once.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
template <typename Function>
Function NextIo(Function& cache, const char* name) {
  if (cache == nullptr) cache = Next<Function>(name);
  return cache;
}

}  // namespace faults::io

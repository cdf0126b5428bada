// The fault library's shared parts: the allocation countdown that the allocators ask, and the I/O
// plan that the file calls ask. The library is preloaded into qel (LD_PRELOAD) to make faults happen
// on purpose; scripts drive it through the Lua table of lua_control.cpp, the command line through
// the environment (io_fault_plan.cpp). GDI+ calls that answer a chosen status are in gdiplus_faults.cpp.
#pragma once

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace faults {

// Allocations of the calling thread. While armed, each one is counted and the target-th fails (with
// onwards, every one from it on); a target of 0 only counts.
void ArmAllocations(long target, bool onwards);
// Stops the countdown; gives the allocations counted and failed since it was armed.
void DisarmAllocations(long& counted, long& failed);
// Counts the allocation being made (while armed) and says whether it fails.
bool AllocationFails();

// While one lives on a thread, that thread's allocations are neither counted nor failed: for calls
// into library code that does not survive a failed allocation.
class Spared {
 public:
  Spared();
  ~Spared();
  Spared(const Spared&) = delete;
  Spared& operator=(const Spared&) = delete;
};

// File operations, on the files opened under one folder.
enum Kind { kWrite, kRead, kSync, kClose, kRename, kKinds };
const char* KindName(int kind);
// Tracks the files opened under folder from now on.
void SetFolder(const char* folder);
// "write:3:ENOSPC" or "read:2:short": which call of which kind fails, and how; null for none. False
// (and no fault) when the plan is malformed.
bool SetPlan(const char* plan);
// Counts the calls from now on, and makes the planned one fail.
void ArmIo();
// Stops; gives the calls counted per kind and how many faults happened.
void DisarmIo(long (&counts)[kKinds], long& fired);

// GDI+ calls: a bitmap made from rows (GdipCreateBitmapFromScan0), a file decoded, an image drawn,
// a string drawn, a path filled.
enum class GdiplusCall { kMakeBitmap, kDecodeFile, kDrawImage, kDrawString, kFillPath };
struct GdiplusPlan {
  GdiplusCall call = GdiplusCall::kMakeBitmap;
  long target = 1;      // the call, counted from when the plan is armed, that fails
  bool onwards = false;  // and every such call after it
  int status = 1;       // what the failing call answers (GenericError unless told)
  int width = 0;        // only calls on an image (or of a source rectangle) of width x height count;
  int height = 0;       // 0 x 0: every call of the kind
};
// Counts the planned kind of call from now on and makes the planned one fail.
void ArmGdiplus(const GdiplusPlan& plan);
// Stops; gives the calls counted and how many failed on purpose.
void DisarmGdiplus(long& counted, long& fired);

}  // namespace faults

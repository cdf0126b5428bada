// The host's GDI+ is shut down in exit(), while the process still runs as a whole, rather than left
// to the libraries' own detach once the process has stopped its other threads.
#include "engine-windows/host_gdiplus.h"

#include <cstdlib>

#include "host/windows/platform.h"

namespace qel::engine {
namespace {

ULONG_PTR gdiplusToken = 0;
bool gdiplusStarted = false;

void StopHostGdiplus() {
  if (gdiplusStarted) GdiplusShutdown(gdiplusToken);
  gdiplusStarted = false;
}

}  // namespace

bool StartHostGdiplus() {
  if (gdiplusStarted) return true;
  GdiplusStartupInput input;
  gdiplusStarted = GdiplusStartup(&gdiplusToken, &input, nullptr) == Ok;
  if (gdiplusStarted) std::atexit(StopHostGdiplus);
  return gdiplusStarted;
}

}  // namespace qel::engine

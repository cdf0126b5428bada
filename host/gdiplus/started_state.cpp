// The started flag and the count of start-ups, behind started_state.h and StartupCount.
#include "host/gdiplus/started_state.h"

#include <atomic>
#include <cstddef>

#include "host/gdiplus/gdiplus_diagnostics.h"

namespace qel::gdiplus {
namespace {

std::atomic<std::size_t> startups{0};
std::atomic<bool> started{false};

}  // namespace

bool IsStarted() { return started.load(); }
std::size_t StartupCount() { return startups.load(); }

void NoteStarted() {
  started.store(true);
  startups.fetch_add(1);
}

void NoteShutDown() { started.store(false); }

}  // namespace qel::gdiplus

// GdiplusStartup and GdiplusShutdown: start-ups nest, each with its own token; the last shut-down
// reclaims every object the caller left alive and drops the decoded-file, text-layout and glyph
// caches. GdipAlloc and GdipFree give plain heap memory for objects the caller constructs in place.
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

#include "host/gdiplus/decoded_file_cache.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/object_table.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/text/glyph_mask_cache.h"
#include "host/gdiplus/text/text_layout_cache.h"

namespace qel::gdiplus {
namespace {

struct StartupState {
  std::mutex mutex;
  std::set<ULONG_PTR> tokens;
  ULONG_PTR nextToken = 1;
};

StartupState& State() {
  static StartupState state;
  return state;
}

}  // namespace
}  // namespace qel::gdiplus

using namespace qel::gdiplus;

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // Without the background thread the caller must take the notification hooks; there are none.
  if (input->SuppressBackgroundThread && output == nullptr) return InvalidParameter;
  if (output != nullptr) {
    output->NotificationHook = nullptr;
    output->NotificationUnhook = nullptr;
  }
  StartupState& state = State();
  std::lock_guard guard(state.mutex);
  try {
    state.tokens.insert(state.nextToken);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  *token = state.nextToken++;
  NoteStarted();
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  StartupState& state = State();
  std::lock_guard guard(state.mutex);
  if (state.tokens.erase(token) == 0 || !state.tokens.empty()) return;
  NoteShutDown();
  ReclaimObjectsAtLastShutdown();
  DropDecodedFileCache();
  DropTextLayoutCache();
  DropRasterCache();
}

void* GdipAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void GdipFree(void* memory) { std::free(memory); }

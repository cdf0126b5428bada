// Watermark. Everything that must outlive a Lua check (which may raise with longjmp and skip C++
// destructors) lives in a userdata that Lua owns, whose __gc releases it should a check raise.
#include "plugin/Watermark.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "host/bitmap/GlobalBitmap.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"
#include "include/WatermarkSettings.h"
#include "plugin/CheckTextLimits.h"
#include "plugin/MakeWatermarkSettings.h"
#include "plugin/NotifyScript.h"
#include "plugin/ReadWatermarkArgs.h"
#include "plugin/WatermarkArgs.h"
#include "render/RenderWatermark.h"

namespace {

constexpr const char* kPluginName = "Watermark";
constexpr const char* kCallMetatable = "qel_Watermark.WatermarkCall";
// The stack below the arguments: the call state, then the slots that keep WI's and IM's values.
constexpr int kCallSlot = 1;
constexpr BitmapAnchors kAnchors{2, 3};

// The state of one call, kept in Lua-owned memory at the bottom of the call's stack.
struct WatermarkCall {
  WatermarkArgs args;
  std::string name;                          // the parameter name of the table being read
  std::optional<WatermarkSettings> settings;
  BitmapBuffer* result = nullptr;            // in GlobalAlloc memory until it is pushed

  ~WatermarkCall() { FreeResult(); }
  void FreeResult() {
    if (result == nullptr) return;
    DeleteGlobalBitmap(result);
    result = nullptr;
  }
};

struct CallBlock {
  WatermarkCall* call;  // null once released
  alignas(WatermarkCall) unsigned char storage[sizeof(WatermarkCall)];
};

int CollectCall(lua_State* L) {
  auto* block = static_cast<CallBlock*>(lua_touserdata(L, 1));
  if (block != nullptr && block->call != nullptr) {
    block->call->~WatermarkCall();
    block->call = nullptr;
  }
  return 0;
}

// Pushes a new call state and moves it to the bottom of the stack, below the arguments, with the two
// empty anchor slots above it, so that the arguments are still read from the top down and reading
// stops at the anchors.
WatermarkCall* NewCall(lua_State* L) {
  if (luaL_newmetatable(L, kCallMetatable) != 0) {
    lua_pushcfunction(L, CollectCall);
    lua_setfield(L, -2, "__gc");
  }
  auto* block = static_cast<CallBlock*>(lua_newuserdata(L, sizeof(CallBlock)));
  block->call = new (block->storage) WatermarkCall();  // no heap memory yet: cannot throw
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  lua_insert(L, kCallSlot);
  lua_pushnil(L);
  lua_insert(L, kAnchors.watermarkImage);
  lua_pushnil(L);
  lua_insert(L, kAnchors.sourceImage);
  return block->call;
}

// Releases the call state now and takes its finaliser away, so nothing of it waits for the collector.
void ReleaseCall(lua_State* L, WatermarkCall* call) {
  auto* block = static_cast<CallBlock*>(lua_touserdata(L, kCallSlot));
  call->~WatermarkCall();
  block->call = nullptr;
  lua_pushnil(L);
  lua_setmetatable(L, kCallSlot);
}

int Finish(lua_State* L, WatermarkCall* call, const char* status, int results) {
  if (status != nullptr) NotifyScript(L, kPluginName, status);
  ReleaseCall(L, call);
  return results;
}

// Constructs the result in GlobalAlloc memory with the source's geometry; false when that fails.
bool MakeResult(WatermarkCall& call, const BitmapBuffer* source) noexcept {
  call.result = NewGlobalBitmap(source->width, source->height, source->stride, source->format, source->resolution);
  return call.result != nullptr;
}

// The result, the settings, the source copy and the render; false when any of them failed. Nothing
// thrown gets past it: an exception may not cross into Lua.
bool RenderResult(WatermarkCall& call) noexcept {
  const BitmapBuffer* source = call.args.sourceImage;
  if (!MakeResult(call, source)) return false;
  try {
    MakeWatermarkSettings(call.args, call.settings.emplace());
    BitmapBuffer sourceCopy(source);
    return RenderWatermark(call.result, &sourceCopy, &*call.settings, call.args.watermarkImage);
  } catch (...) {
    return false;
  }
}

// A band that does not fit its page raises the argument error for BP: the source must be as wide as
// the page and end on or above its last row.
void CheckBandFitsPage(lua_State* L, const WatermarkArgs& args) {
  const PageBand& band = args.pageBand;
  if (!band.given || args.sourceImage == nullptr) return;
  const BitmapBuffer* source = args.sourceImage;
  if (source->width != band.width || std::uint64_t{band.top} + source->height > band.height) {
    luaL_error(L,
               "bad argument #%d to 'Watermark' (BP {%d, %d, %d} does not hold IM: IM is %d x %d, and must be as "
               "wide as the page and end inside it)",
               band.argument, static_cast<int>(band.top), static_cast<int>(band.width), static_cast<int>(band.height),
               static_cast<int>(source->width), static_cast<int>(source->height));
  }
}

}  // namespace

int Watermark(lua_State* L) {
  WatermarkCall* call = NewCall(L);
  const WatermarkArgs& args = call->args;

  switch (ReadWatermarkArgs(L, kAnchors, call->args, call->name)) {
    case ReadOutcome::Read: break;
    case ReadOutcome::SourceNotLBitmap:
    case ReadOutcome::SourceUnusable: return Finish(L, call, ":FAIL", 0);
  }

  CheckBandFitsPage(L, args);
  if (args.watermarkImage == nullptr && args.text.empty() && args.imageFile.empty()) {
    return Finish(L, call, nullptr, 0);  // nothing to draw
  }
  if (!args.text.empty() && (args.faceName.empty() || args.size == -1)) return Finish(L, call, ":FAIL", 0);
  if (args.sourceImage == nullptr) return Finish(L, call, ":FAIL", 0);
  // A text past the module's bound on its work fails as a call whose memory cannot be had.
  if (!TextWithinLimits(args)) {
    ReportError("##err_no_memory##");
    return Finish(L, call, ":FAIL", 0);
  }

  if (RenderResult(*call)) {
    pushBitmap(call->result, L);
    call->result = nullptr;  // the new LBitmap owns it now
    return Finish(L, call, ":OK", 1);
  }
  call->FreeResult();
  ReportError("##err_no_memory##");
  return Finish(L, call, ":FAIL", 0);
}

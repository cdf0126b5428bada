// Watermark. Everything that must outlive a Lua check (which may raise with longjmp and skip C++
// destructors) lives in a userdata that Lua owns, whose __gc releases it should a check raise.
#include "plugin/Watermark.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "host/win/kernel.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"
#include "include/WatermarkSettings.h"
#include "plugin/NotifyScript.h"
#include "plugin/Utf8ToWide.h"
#include "plugin/WatermarkArgs.h"
#include "render/RenderWatermark.h"

namespace {

constexpr const char* kPluginName = "Watermark";
constexpr const char* kCallMetatable = "qel_Watermark.WatermarkCall";

// The state of one call, kept in Lua-owned memory at the bottom of the call's stack.
struct WatermarkCall {
  WatermarkArgs args;
  std::string name;                          // the parameter name of the table being read
  std::optional<WatermarkSettings> settings;
  BitmapBuffer* result = nullptr;            // in GlobalAlloc memory until it is pushed

  ~WatermarkCall() { FreeResult(); }
  void FreeResult() {
    if (result == nullptr) return;
    result->~BitmapBuffer();
    GlobalFree(result);
    result = nullptr;
  }
};

struct CallSlot {
  WatermarkCall* call;  // null once released
};

int CollectCall(lua_State* L) {
  auto* slot = static_cast<CallSlot*>(lua_touserdata(L, 1));
  if (slot != nullptr && slot->call != nullptr) {
    slot->call->~WatermarkCall();
    slot->call = nullptr;
  }
  return 0;
}

// Pushes a new call state and moves it to the bottom of the stack, below the arguments, so that the
// arguments are still read from the top down.
WatermarkCall* NewCall(lua_State* L) {
  if (luaL_newmetatable(L, kCallMetatable) != 0) {
    lua_pushcfunction(L, CollectCall);
    lua_setfield(L, -2, "__gc");
  }
  struct Block {
    CallSlot slot;
    alignas(WatermarkCall) unsigned char storage[sizeof(WatermarkCall)];
  };
  auto* block = static_cast<Block*>(lua_newuserdata(L, sizeof(Block)));
  block->slot.call = new (block->storage) WatermarkCall();  // no heap memory yet: cannot throw
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  lua_insert(L, 1);
  return block->slot.call;
}

// Releases the call state now and takes its finaliser away, so nothing of it waits for the collector.
void ReleaseCall(lua_State* L, WatermarkCall*& call) {
  auto* slot = static_cast<CallSlot*>(lua_touserdata(L, 1));
  call->~WatermarkCall();
  slot->call = nullptr;
  call = nullptr;
  lua_pushnil(L);
  lua_setmetatable(L, 1);
}

// Stores a string up to its first zero byte; false when memory runs out.
bool Store(std::string& field, const char* value) noexcept {
  try {
    field.assign(value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

[[noreturn]] void RaiseNoMemory(lua_State* L) {
  lua_pushliteral(L, "Watermark: not enough memory");
  lua_error(L);
  __builtin_unreachable();
}

void StoreString(lua_State* L, std::string& field) {
  std::size_t length = 0;
  const char* value = luaL_checklstring(L, -1, &length);
  if (!Store(field, value)) RaiseNoMemory(L);
}

int CheckInteger(lua_State* L) { return static_cast<int>(luaL_checkinteger(L, -1)); }

// The userdata check of a WI or IM value: null when it gives back no block.
LBitmap* CheckBitmapValue(lua_State* L) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  return static_cast<LBitmap*>(luaL_checkudata(L, -1, kLBitmapMetatable));
}

// The settings of a checked call; false when memory runs out while the texts are converted.
bool BuildSettings(WatermarkCall& call) noexcept {
  const WatermarkArgs& args = call.args;
  try {
    WatermarkSettings& settings = call.settings.emplace();
    float chosen = 0.0f;
    if (args.angleMode == 1) {
      chosen = 90.0f;
    } else if (args.angleMode == 2) {
      chosen = static_cast<float>(args.angle);
    }
    // Truncated toward zero; the one float beyond the int range saturates instead of overflowing.
    settings.angle = chosen >= 2147483647.0f ? 2147483647 : static_cast<int>(chosen);
    settings.faceName = Utf8ToWide(args.faceName.c_str());
    settings.text = Utf8ToWide(args.text.c_str());
    settings.size = args.size;
    settings.colour = args.colour;
    settings.alpha = args.alpha;
    settings.style = args.style;
    settings.imagePath = Utf8ToWide(args.imageFile.c_str());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int Watermark(lua_State* L) {
  WatermarkCall* call = NewCall(L);
  WatermarkArgs& args = call->args;

  // Parameters are read from the last argument to the first; the call state sits below them.
  while (lua_type(L, -1) == LUA_TTABLE) {
    const int table = lua_gettop(L);
    lua_pushnil(L);
    lua_next(L, -2);
    StoreString(L, call->name);
    lua_settop(L, -2);
    lua_next(L, -2);

    for (int key = 0; key < 12; ++key) {
      if (_stricmp(call->name.c_str(), kWatermarkKeys[key]) != 0) continue;
      switch (key) {
        case 0: StoreString(L, args.text); break;
        case 1: StoreString(L, args.faceName); break;
        case 2: args.size = CheckInteger(L); break;
        case 3: args.colour = CheckInteger(L); break;
        case 4: args.alpha = luaL_checknumber(L, -1); break;
        case 5: args.style = CheckInteger(L); break;
        case 6: args.angleMode = CheckInteger(L); break;
        case 7: args.angle = CheckInteger(L); break;
        case 8: StoreString(L, args.imageFile); break;
        case 9: StoreString(L, args.ofValue); break;
        case 10: {
          LBitmap* block = CheckBitmapValue(L);
          if (block == nullptr) {
            ReportError("##err_argumrnt_not_LBitmap##");
          } else {
            args.watermarkImage = block->bitmap;
          }
          break;
        }
        case 11: {
          LBitmap* block = CheckBitmapValue(L);
          if (block == nullptr) {
            ReportError("##err_argumrnt_not_LBitmap##");
            NotifyScript(L, kPluginName, ":FAIL");
            ReleaseCall(L, call);
            return 0;
          }
          if (block->bitmap == nullptr || block->bitmap->format != Bgr24) {
            NotifyScript(L, kPluginName, ":FAIL");
            ReleaseCall(L, call);
            return 0;
          }
          args.sourceImage = block->bitmap;
          break;
        }
      }
    }

    lua_settop(L, table - 1);
    call->name.clear();
  }

  if (args.watermarkImage == nullptr && args.text.empty() && args.imageFile.empty()) {
    ReleaseCall(L, call);
    return 0;
  }
  if (!args.text.empty() && (args.faceName.empty() || args.size == -1)) {
    NotifyScript(L, kPluginName, ":FAIL");
    ReleaseCall(L, call);
    return 0;
  }
  if (args.sourceImage == nullptr) {
    NotifyScript(L, kPluginName, ":FAIL");
    ReleaseCall(L, call);
    return 0;
  }

  bool rendered = false;
  const BitmapBuffer* source = args.sourceImage;
  if (void* memory = GlobalAlloc(GPTR, sizeof(BitmapBuffer))) {
    call->result = new (memory) BitmapBuffer(source->width, source->height, source->stride, source->format,
                                             source->resolution, 0, nullptr, false);
    if (BuildSettings(*call)) {
      BitmapBuffer sourceCopy(source);
      rendered = RenderWatermark(call->result, &sourceCopy, &*call->settings, args.watermarkImage);
    }
  }

  if (rendered) {
    pushBitmap(call->result, L);
    call->result = nullptr;  // the LBitmap owns it now
    NotifyScript(L, kPluginName, ":OK");
    ReleaseCall(L, call);
    return 1;
  }
  call->FreeResult();
  ReportError("##err_no_memory##");
  NotifyScript(L, kPluginName, ":FAIL");
  ReleaseCall(L, call);
  return 0;
}

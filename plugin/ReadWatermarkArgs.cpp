// The reading loop of Watermark: each table's first entry is the name, its second the value.
#include "plugin/ReadWatermarkArgs.h"

#include <new>

#include "host/win/kernel.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"

namespace {

// Stores a string up to its first zero byte; false when memory runs out.
bool Store(std::string& field, const char* value) noexcept {
  try {
    field.assign(value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void StoreString(lua_State* L, std::string& field) {
  std::size_t length = 0;
  const char* value = luaL_checklstring(L, -1, &length);
  if (!Store(field, value)) luaL_error(L, "Watermark: not enough memory");
}

int CheckInteger(lua_State* L) { return static_cast<int>(luaL_checkinteger(L, -1)); }

// The userdata check of a WI or IM value: null when it gives back no block.
LBitmap* CheckBitmapValue(lua_State* L) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  return static_cast<LBitmap*>(luaL_checkudata(L, -1, kLBitmapMetatable));
}

// Keeps the LBitmap value at the top of the stack in its anchor slot until the call ends.
void Anchor(lua_State* L, int slot) {
  lua_pushvalue(L, -1);
  lua_replace(L, slot);
}

}  // namespace

ReadOutcome ReadWatermarkArgs(lua_State* L, BitmapAnchors anchors, WatermarkArgs& args, std::string& name) {
  const int lowest = (anchors.watermarkImage > anchors.sourceImage ? anchors.watermarkImage : anchors.sourceImage) + 1;
  while (lua_gettop(L) >= lowest && lua_type(L, -1) == LUA_TTABLE) {
    const int table = lua_gettop(L);
    lua_pushnil(L);
    lua_next(L, -2);
    StoreString(L, name);
    lua_settop(L, -2);
    lua_next(L, -2);

    for (int key = 0; key < 12; ++key) {
      if (_stricmp(name.c_str(), kWatermarkKeys[key]) != 0) continue;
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
            Anchor(L, anchors.watermarkImage);
            args.watermarkImage = block->bitmap;
          }
          break;
        }
        case 11: {
          LBitmap* block = CheckBitmapValue(L);
          if (block == nullptr) {
            ReportError("##err_argumrnt_not_LBitmap##");
            name.clear();
            return ReadOutcome::SourceNotLBitmap;
          }
          if (block->bitmap == nullptr || block->bitmap->format != Bgr24) {
            name.clear();
            return ReadOutcome::SourceUnusable;
          }
          Anchor(L, anchors.sourceImage);
          args.sourceImage = block->bitmap;
          break;
        }
      }
    }

    // The table and whatever the reading left above it go, so the argument below comes to the top.
    lua_settop(L, table - 1);
    name.clear();
  }
  return ReadOutcome::Read;
}

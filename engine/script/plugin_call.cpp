// The parameter tables as a script passes them ({"IM", page}, {"SW", text}, ...), the call, and
// the bitmaps taken back out of their LBitmap values, so that the collector never frees what the
// command owns. The page is anchored in the registry until the command takes it back.
#include "engine/script/plugin_call.h"

#include <cstdio>

#include "engine/options/turn_direction.h"
#include "engine/script/lbitmap_library.h"

namespace qel::engine {
namespace {

void PushParameter(lua_State* L, const char* key, int valueIndex) {
  lua_createtable(L, 2, 0);
  lua_pushstring(L, key);
  lua_rawseti(L, -2, 1);
  lua_pushvalue(L, valueIndex);
  lua_rawseti(L, -2, 2);
}

void PushStringParameter(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, value);
  PushParameter(L, key, lua_gettop(L));
  lua_remove(L, -2);
}

void PushNumberParameter(lua_State* L, const char* key, lua_Number value) {
  lua_pushnumber(L, value);
  PushParameter(L, key, lua_gettop(L));
  lua_remove(L, -2);
}

// Pushes the parameter tables, IM first, and returns how many.
int PushParameters(lua_State* L, PluginCallFrame& frame, int pageIndex) {
  const MarkOptions& mark = *frame.mark;
  const int top = lua_gettop(L);
  PushParameter(L, "IM", pageIndex);
  if (frame.pageBand != nullptr) {
    lua_createtable(L, 3, 0);
    for (int i = 0; i < 3; ++i) {
      lua_pushnumber(L, frame.pageBand[i]);
      lua_rawseti(L, -2, i + 1);
    }
    PushParameter(L, "BP", lua_gettop(L));
    lua_remove(L, -2);
  }
  if (frame.text) {
    PushStringParameter(L, "SW", frame.markText);
    PushStringParameter(L, "SF", mark.font.c_str());
    PushNumberParameter(L, "SZ", mark.size);
    PushNumberParameter(L, "NC", frame.colour);
    PushNumberParameter(L, "FS", (mark.bold ? 1 : 0) | (mark.italic ? 2 : 0));
    if (mark.vertical) {
      PushNumberParameter(L, "AS", 1);
    } else if (mark.angle != 0) {
      PushNumberParameter(L, "AS", 2);
      PushNumberParameter(L, "AV", PluginDegrees(mark.angle));
    }
  }
  PushNumberParameter(L, "AL", frame.opacity);
  if (frame.image) PushStringParameter(L, "WF", frame.imageFile);
  // Shares in the placement are of the whole page, also when only a band of it is drawn.
  const double pageWidth = frame.pageBand != nullptr ? frame.pageBand[1] : frame.page->width;
  const double pageHeight = frame.pageBand != nullptr ? frame.pageBand[2] : frame.page->height;
  PushPlacementParameters(L, *frame.placement, pageWidth, pageHeight, PushNumberParameter, PushStringParameter);
  return lua_gettop(L) - top;
}

// Takes the bitmap out of the LBitmap value at index (its __gc then frees nothing).
BitmapBuffer* TakeBitmap(lua_State* L, int index, BitmapBuffer* page, bool& isPage) {
  BitmapBuffer* bitmap = ToBitmap(L, index);
  if (bitmap == nullptr) return nullptr;
  isPage = bitmap == page;
  if (!isPage) *static_cast<BitmapBuffer**>(lua_touserdata(L, index)) = nullptr;
  return bitmap;
}

int ProtectedCall(lua_State* L) {
  auto& frame = *static_cast<PluginCallFrame*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  const bool scripted = !frame.options->script.empty();

  // The page as an LBitmap, kept reachable through the registry until the command takes it back.
  frame.pageSlot = PushEmptyLBitmap(L);
  *frame.pageSlot = frame.page;
  lua_pushvalue(L, 1);
  frame.pageReference = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
  lua_getfield(L, LUA_GLOBALSINDEX, scripted ? "watermark" : "Watermark");
  if (!lua_isfunction(L, -1)) {
    std::snprintf(frame.message, sizeof frame.message, "%s",
                  scripted ? "the script defines no function watermark(page, params, info)"
                           : "the Watermark plug-in is not loaded");
    return 0;
  }
  const int function = lua_gettop(L);
  if (scripted) {
    lua_pushvalue(L, 1);
    lua_newtable(L);
    const int count = PushParameters(L, frame, 1);
    for (int i = count; i >= 1; --i) lua_rawseti(L, function + 2, i);
    lua_newtable(L);
    lua_pushstring(L, frame.input);
    lua_setfield(L, -2, "input");
    lua_pushstring(L, frame.output);
    lua_setfield(L, -2, "output");
    lua_pushnumber(L, frame.pageNumber);
    lua_setfield(L, -2, "page");
    lua_pushnumber(L, frame.pageCount);
    lua_setfield(L, -2, "pages");
    lua_call(L, 3, 2);
  } else {
    const int count = PushParameters(L, frame, 1);
    lua_call(L, count, 2);
  }
  frame.result = TakeBitmap(L, function, frame.page, frame.resultIsPage);
  if (frame.result == nullptr) {
    const char* reason = lua_tostring(L, function + 1);
    if (reason == nullptr) {
      lua_getfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
      const char* status = lua_tostring(L, -1);
      std::snprintf(frame.message, sizeof frame.message, "the watermark was not drawn%s%s%s",
                    status ? " (" : "", status ? status : "", status ? ")" : "");
    } else {
      std::snprintf(frame.message, sizeof frame.message, "%s", reason);
    }
  }
  return 0;
}

}  // namespace

int CallPluginProtected(lua_State* L, PluginCallFrame& frame) { return lua_cpcall(L, ProtectedCall, &frame); }

}  // namespace qel::engine

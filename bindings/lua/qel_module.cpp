// require "qel" in a stock Lua 5.1 or LuaJIT: the table of the engine's script functions (LBitmap,
// the CallBack status, memory) with the module's Watermark and the service's helpers in it. The
// library takes the lua_* functions of the Lua that loads it and links none of its own.
#include <lua.hpp>

#include "engine/embed/embedded_logging.h"
#include "bindings/lua/service_functions.h"
#include "engine/script/script_engine.h"
#include "plugin/Watermark.h"

extern "C" __attribute__((visibility("default"))) int luaopen_qel(lua_State* L) {
  qel::engine::ConfigureEmbeddedLogging();
  // A CallBack the script defined before the require stays its own.
  lua_getfield(L, LUA_GLOBALSINDEX, "CallBack");
  const int ownCallBack = lua_gettop(L);
  const bool keepCallBack = !lua_isnil(L, ownCallBack);
  qel::engine::OpenEngineLibraries(L);
  if (keepCallBack) {
    lua_pushvalue(L, ownCallBack);
    lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "qel");
  lua_getfield(L, LUA_GLOBALSINDEX, "LBitmap");
  lua_setfield(L, -2, "LBitmap");
  lua_pushcfunction(L, Watermark);
  lua_setfield(L, -2, "Watermark");
  qel::lua::OpenServiceFunctions(L);
  return 1;
}

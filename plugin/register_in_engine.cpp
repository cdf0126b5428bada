// The module's only export: makes the script function Watermark callable in the engine's Lua state.
#include <iostream>

#include <lua.hpp>

#include "plugin/Watermark.h"

extern "C" __attribute__((visibility("default"))) int register_in_engine(lua_State* L) {
  lua_pushcclosure(L, Watermark, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "Watermark");
  std::cout << "registered - Watermark plug-in" << std::endl;
  return 0;
}

// A Lua state for the benchmarks that call the plug-in as a script would: what the engine gives the
// module (the LBitmap metatable, Watermark and a CallBack that does nothing) with a copy of a page as
// the global `page`, and the loop that runs one Watermark call per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/bitmap/GlobalBitmap.h"
#include "host/qalog/CommonLogger.h"
#include "include/LBitmap.h"
#include "plugin/Watermark.h"

namespace benchsupport {

inline lua_State* NewWatermarkState(const BitmapBuffer& page) {
  // As the engine sets it by default: the DEBUG records of each push are not built.
  CommonLogger().setLogLevel(log4cplus::WARN_LOG_LEVEL);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  PushLBitmapMetatable(L);
  lua_pop(L, 1);
  lua_register(L, "Watermark", Watermark);
  lua_register(L, "CallBack", [](lua_State*) { return 0; });
  PushLBitmap(L, CopyGlobalBitmap(&page));
  lua_setglobal(L, "page");
  return L;
}

// Loads a chunk that makes the call and asserts its result; returns the chunk's registry reference.
inline int LoadWatermarkCall(benchmark::State& state, lua_State* L, const std::string& call) {
  const std::string chunkText = "local result = " + call + " assert(result, 'Watermark failed')";
  if (luaL_loadstring(L, chunkText.c_str()) != 0) state.SkipWithError("chunk");
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Runs the chunk once per iteration; the result goes after each call, as a script that moves on
// would let it.
inline void RunEachIteration(benchmark::State& state, lua_State* L, int chunk) {
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
}

}  // namespace benchsupport

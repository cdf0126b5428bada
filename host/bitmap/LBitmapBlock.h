// The LBitmap value that scripts pass around: a Lua userdata block holding a BitmapBuffer pointer
// and a 32-bit id, whose metatable is the registry's "LBitmap" table. The engine, the module and
// the tests make, recognise and free these values only through what is declared here.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"

// The block's layout: the pointer, then the 32-bit id (padded to the pointer's alignment).
struct LBitmap {
  BitmapBuffer* bitmap;
  std::int32_t id;  // the low 32 bits of the block's own address
};

// The registry name of the LBitmap metatable.
inline constexpr const char* kLBitmapMetatable = "LBitmap";

// Pushes a new LBitmap value holding bitmap (null leaves it empty), which the value owns from then
// on, with the registry's "LBitmap" table as its metatable. May raise a Lua memory error.
LBitmap* PushLBitmap(lua_State* L, BitmapBuffer* bitmap);

// The block of the value at index when it is a userdata with the "LBitmap" metatable, else null.
// Raises nothing.
LBitmap* ToLBitmap(lua_State* L, int index);

// Creates the registry's "LBitmap" metatable, with a __gc that destroys and frees the value's
// bitmap (a GlobalAlloc bitmap), and leaves it on the stack. An existing one is left as it is.
void PushLBitmapMetatable(lua_State* L);

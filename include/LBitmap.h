// The LBitmap value of the host's scripts: a userdata block holding a BitmapBuffer pointer and an
// id, with the registry's "LBitmap" table as its metatable; pushBitmap hands a bitmap to the script.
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

// Pushes bitmap as a new LBitmap, which owns it from then on; null (and nothing pushed) for null.
LBitmap* pushBitmap(BitmapBuffer* bitmap, lua_State* L);

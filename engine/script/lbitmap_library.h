// The script side of engine bitmaps: the registry's "LBitmap" metatable (methods and __gc) and the
// library table LBitmap with load and new. Each value is the bitmap library's LBitmap block
// (host/bitmap/LBitmapBlock.h); a loaded file's metadata travels with it (lbitmap_metadata.h).
#pragma once

#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"

namespace qel::engine {

// Creates the metatable in the registry and the global table LBitmap.
void OpenLBitmapLibrary(lua_State* L);

// Pushes a new LBitmap value without a bitmap and returns where its bitmap goes; a bitmap stored
// there belongs to the value (its __gc frees it). May raise a Lua memory error.
BitmapBuffer** PushEmptyLBitmap(lua_State* L);

// The bitmap of the LBitmap value at index, or null when it is not one.
BitmapBuffer* ToBitmap(lua_State* L, int index);

}  // namespace qel::engine

// The script function Watermark: reads the parameter tables, checks them, renders a watermarked
// copy of the input page and hands it back as a new LBitmap, telling the script's CallBack.
#pragma once

#include <lua.hpp>

// Returns 1 (the new LBitmap) on success and 0 otherwise; a value of the wrong type raises the Lua
// argument error.
int Watermark(lua_State* L);

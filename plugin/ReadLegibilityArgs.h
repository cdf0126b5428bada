// The optional legibility parameters of Watermark: outline, drop shadow, line alignment and line
// spacing. Each is checked like the others; a value that is not what its key takes raises the Lua
// argument error naming the key.
#pragma once

#include <lua.hpp>

#include "include/WatermarkLegibility.h"

// Reads the value on top of the stack for the parameter name when it is a legibility key; false
// when the name is none of them. argumentNumber is the argument's number, for the message.
bool ReadLegibilityValue(lua_State* L, int argumentNumber, const char* name, bool hasValue,
                         WatermarkLegibility& legibility);

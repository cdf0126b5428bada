// The optional placement parameters of Watermark: gravity, margin, offset, relative sizes, the
// image's angle and tiling. Each is checked like the others; a value that is not what its key
// takes raises the Lua argument error naming the key.
#pragma once

#include <lua.hpp>

#include "include/WatermarkPlacement.h"

// Reads the value on top of the stack for the parameter name when it is a placement key; false
// when the name is none of them. argumentNumber is the argument's number, for the message.
bool ReadPlacementValue(lua_State* L, int argumentNumber, const char* name, bool hasValue,
                        WatermarkPlacement& placement);

// Raises the argument error for combinations that contradict one another (SP with FW, IS with IW,
// TL with GR); called once every table has been read.
void CheckPlacementCombination(lua_State* L, const WatermarkPlacement& placement);

// The gravity a name gives ("center", "north", ..., "northwest", case ignored), or Default for none.
Gravity GravityNamed(const char* name);

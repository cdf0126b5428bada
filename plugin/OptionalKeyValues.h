// Checks shared by the optional keys of Watermark (placement, legibility): the argument error that
// names the key and what it takes, and a finite number within a range.
#pragma once

#include <lua.hpp>

// Raises "bad argument #N to 'Watermark' (KEY must be REQUIREMENT, got VALUE)" for the value on top
// of the stack.
[[noreturn]] void RaiseKeyError(lua_State* L, int argumentNumber, const char* key, const char* requirement);

// The number on top of the stack when it lies in [lowest, highest] (lowest itself excluded when
// open), never NaN or infinite; raises the key's argument error otherwise.
double KeyNumber(lua_State* L, int argumentNumber, const char* key, double lowest, double highest, bool open,
                 const char* requirement);

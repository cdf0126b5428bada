// Checks shared by the optional keys of Watermark (placement, legibility): finding the key a
// parameter names, the argument error that names the key and what it takes, and a finite number
// within a range.
#pragma once

#include <cstddef>

#include <lua.hpp>

// The index of the key among keys that the parameter name is, compared without case; -1 when it
// is none of them. Raises "bad argument #N to 'Watermark' (KEY has no value)" when it is one but
// hasValue is false.
int FindKey(lua_State* L, int argumentNumber, const char* name, bool hasValue, const char* const* keys,
            std::size_t keyCount);

// Raises "bad argument #N to 'Watermark' (KEY must be REQUIREMENT, got VALUE)" for the value on top
// of the stack.
[[noreturn]] void RaiseKeyError(lua_State* L, int argumentNumber, const char* key, const char* requirement);

// The number on top of the stack when it lies in [lowest, highest] (lowest itself excluded when
// open), never NaN or infinite; raises the key's argument error otherwise.
double KeyNumber(lua_State* L, int argumentNumber, const char* key, double lowest, double highest, bool open,
                 const char* requirement);

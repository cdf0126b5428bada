// Tells the script how a call ended by evaluating "CallBack('<name><status>')", built in fixed
// buffers on the stack; BoundedAppend is the bounded concatenation it uses.
#pragma once

#include <cstddef>

#include <lua.hpp>

inline constexpr std::size_t kNotifyBufferSize = 2000;

// Appends text to the zero-terminated text in buffer (kNotifyBufferSize bytes), cutting it so that
// the terminator still fits; returns the length the whole text would have had. A result of
// kNotifyBufferSize or more means the text was cut (or buffer held no terminator: nothing written).
std::size_t BoundedAppend(char* buffer, const char* text);

// Evaluates CallBack('<name><status>') and restores the stack height. An error raised by the script's
// CallBack is reported ("CallBack raised an error: " and its message); a script without a CallBack
// is told nothing and nothing is reported.
void NotifyScript(lua_State* L, const char* name, const char* status);

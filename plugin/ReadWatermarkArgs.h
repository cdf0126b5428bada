// Reads the parameter tables of a Watermark call into a WatermarkArgs, from the last argument to the
// first, comparing each parameter name with every key and checking each value's type.
#pragma once

#include <string>

#include <lua.hpp>

#include "plugin/WatermarkArgs.h"

enum class ReadOutcome {
  Read,              // every table up to the first non-table from the top was read
  SourceNotLBitmap,  // IM's userdata check gave no block (already reported); later tables unread
  SourceUnusable,    // IM's bitmap is null or not 24-bit Bgr24; later tables unread
};

// A value of the wrong type raises the Lua argument error. args and name must live in memory that
// survives such a raise (the caller keeps them in a Lua userdata); name holds each table's
// parameter name while it is read and is empty afterwards.
ReadOutcome ReadWatermarkArgs(lua_State* L, WatermarkArgs& args, std::string& name);

// Reads the parameter tables of a Watermark call into a WatermarkArgs, from the last argument to the
// first, comparing each parameter name with every key and checking each value's type and range.
#pragma once

#include <string>

#include <lua.hpp>

#include "plugin/WatermarkArgs.h"

enum class ReadOutcome {
  Read,              // every table up to the first non-table from the top was read
  SourceNotLBitmap,  // IM's userdata check gave no block (already reported); later tables unread
  SourceUnusable,    // IM's bitmap is null or not 24-bit Bgr24; later tables unread
};

// The two stack slots, reserved by the caller below the arguments, in which the LBitmap values of
// WI and IM are kept while the call runs: the tables that held them are popped once read, and a
// bitmap held only by its table could otherwise be collected while its pointer is still in use.
struct BitmapAnchors {
  int watermarkImage;
  int sourceImage;
};

// A value of the wrong type or out of its range (SZ 1 to 10000, AL 0 to 1, FS 0 to 3, AS 0 to 2, NC
// and AV that fit in 32 bits, each of those five cut toward zero first; BP a table of three whole
// numbers, top from 0 and the page's sizes from 1; NaN and the infinities never), a parameter table
// without a name, and a known name without a value raise the Lua argument error, whose message
// names the argument, the parameter and what it must be. args and name must live in memory that
// survives such a raise (the caller keeps them in a Lua userdata); name holds each table's
// parameter name while it is read and is empty afterwards. Reading stops above both anchor slots.
ReadOutcome ReadWatermarkArgs(lua_State* L, BitmapAnchors anchors, WatermarkArgs& args, std::string& name);

// The LBitmap value of the host's scripts, as the module sees it: the block and its metatable name
// come from the bitmap library (host/bitmap/LBitmapBlock.h); pushBitmap hands a result to the script.
#pragma once

#include <lua.hpp>

#include "host/bitmap/LBitmapBlock.h"

// Pushes bitmap as a new LBitmap, which owns it from then on; null (and nothing pushed) for null.
LBitmap* pushBitmap(BitmapBuffer* bitmap, lua_State* L);

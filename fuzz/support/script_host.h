// The script environment that the fuzzers give the module, as the engine gives it: a fresh Lua state
// with the standard libraries, the registry's "LBitmap" metatable (whose __gc frees the bitmap), a
// CallBack that records what it is told, and Watermark registered through register_in_engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "fuzz/support/fuzz_bitmaps.h"

namespace fuzz {

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* state() const { return L_; }
  // Pushes bitmap as a script's LBitmap value, which owns it from then on (null gives a block that
  // holds no bitmap). Its rows' checksum is kept until the collector frees it. With the environment
  // variable QEL_FUZZ_KEEP_BITMAPS set, the registry also holds each value until the state closes,
  // which sets aside faults of values that only their parameter table holds.
  void PushBitmap(BitmapBuffer* bitmap);
  // True when every bitmap pushed here that the collector has not freed holds the rows it had.
  bool ScriptBitmapsUnchanged() const;

  std::vector<std::string> callbacks;  // what CallBack received, in order

 private:
  static int Collect(lua_State* L);

  lua_State* L_;
  std::map<const BitmapBuffer*, std::uint64_t> live_;
  bool keepBitmaps_;
};

}  // namespace fuzz

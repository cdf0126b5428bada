// The fuzzers' script environment.
#include "fuzz/support/script_host.h"

#include <cstdlib>

#include "fuzz/support/fuzz_checks.h"
#include "include/LBitmap.h"

// Sets up a Lua state whose C closures carry raw pointers to the host and its callbacks vector, so
// the host must stay at one address while the state lives. PushBitmap hands a bitmap to a userdata
// and notes its checksum in live_; Collect, run by the collector, drops that entry and frees the
// bitmap. ScriptBitmapsUnchanged recomputes the sums of those still in live_.
extern "C" int register_in_engine(lua_State* L);

namespace fuzz {

namespace {

int RecordCallBack(lua_State* L) {
  auto* calls = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
  calls->push_back(luaL_checkstring(L, 1));
  return 0;
}

}  // namespace

int ScriptHost::Collect(lua_State* L) {
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
  // The entry goes before the bitmap does, so live_ holds no freed pointer for
  // ScriptBitmapsUnchanged to lock.
  host->live_.erase(block->bitmap);
  DeleteBitmap(block->bitmap);
  block->bitmap = nullptr;
  return 0;
}

constexpr const char* kKeptBitmaps = "qel-fuzz kept bitmaps";

ScriptHost::ScriptHost() : L_(luaL_newstate()), keepBitmaps_(std::getenv("QEL_FUZZ_KEEP_BITMAPS") != nullptr) {
  if (L_ == nullptr) Broken("a Lua state can be made");
  luaL_openlibs(L_);
  luaL_newmetatable(L_, kLBitmapMetatable);
  lua_pushlightuserdata(L_, this);
  lua_pushcclosure(L_, Collect, 1);
  lua_setfield(L_, -2, "__gc");
  lua_pop(L_, 1);
  lua_pushlightuserdata(L_, &callbacks);
  lua_pushcclosure(L_, RecordCallBack, 1);
  lua_setglobal(L_, "CallBack");
  register_in_engine(L_);
  if (keepBitmaps_) {
    lua_newtable(L_);
    lua_setfield(L_, LUA_REGISTRYINDEX, kKeptBitmaps);
  }
}

// Closing the state runs Collect for the remaining values, which still needs live_; members are
// destroyed only after this body.
ScriptHost::~ScriptHost() { lua_close(L_); }

void ScriptHost::PushBitmap(BitmapBuffer* bitmap) {
  auto* block = static_cast<LBitmap*>(lua_newuserdata(L_, sizeof(LBitmap)));
  // The block is filled before it gets its metatable, so Collect cannot meet an unset pointer.
  block->bitmap = bitmap;
  block->id = 0;
  luaL_getmetatable(L_, kLBitmapMetatable);
  lua_setmetatable(L_, -2);
  if (bitmap != nullptr) live_[bitmap] = RowsChecksum(bitmap);
  if (keepBitmaps_) {
    lua_getfield(L_, LUA_REGISTRYINDEX, kKeptBitmaps);
    lua_pushvalue(L_, -2);
    // Appends the copy to the table below it: with two values kept, the third goes to index 3. The
    // pop then leaves the new value on top.
    lua_rawseti(L_, -2, static_cast<int>(lua_objlen(L_, -2)) + 1);
    lua_pop(L_, 1);
  }
}

bool ScriptHost::ScriptBitmapsUnchanged() const {
  for (const auto& [bitmap, checksum] : live_) {
    if (RowsChecksum(bitmap) != checksum) return false;
  }
  return true;
}

}  // namespace fuzz

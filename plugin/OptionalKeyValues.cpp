// Checks shared by the optional keys of Watermark.
#include "plugin/OptionalKeyValues.h"

#include <cstdlib>

#include "host/win/kernel.h"

int FindKey(lua_State* L, int argumentNumber, const char* name, bool hasValue, const char* const* keys,
            std::size_t keyCount) {
  for (std::size_t key = 0; key < keyCount; ++key) {
    if (_stricmp(name, keys[key]) != 0) continue;
    // luaL_error does not return, so an index is returned only for a key with a value. The message
    // shows the table's spelling: "sk" is reported as SK.
    if (!hasValue) luaL_error(L, "bad argument #%d to 'Watermark' (%s has no value)", argumentNumber, keys[key]);
    return static_cast<int>(key);
  }
  return -1;
}

void RaiseKeyError(lua_State* L, int argumentNumber, const char* key, const char* requirement) {
  // Tests the exact type, because lua_tostring would convert a number in place. The text stays on
  // the Lua stack, which keeps it alive for the message.
  const char* got = lua_type(L, -1) == LUA_TNUMBER ? lua_pushfstring(L, "%f", lua_tonumber(L, -1))
                    : lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1)
                                                     : luaL_typename(L, -1);
  luaL_error(L, "bad argument #%d to 'Watermark' (%s must be %s, got %s)", argumentNumber, key, requirement, got);
  std::abort();  // luaL_error does not return
}

double KeyNumber(lua_State* L, int argumentNumber, const char* key, double lowest, double highest, bool open,
                 const char* requirement) {
  if (lua_type(L, -1) != LUA_TNUMBER) RaiseKeyError(L, argumentNumber, key, requirement);
  const double value = lua_tonumber(L, -1);
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  // With lowest 0 and open set, 0 is refused and 0.5 accepted.
  if (!(value >= lowest && value <= highest) || (open && value == lowest))
    RaiseKeyError(L, argumentNumber, key, requirement);
  return value;
}

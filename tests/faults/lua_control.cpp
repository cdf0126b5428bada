// The fault library's Lua table "fault", opened with package.loadlib(library, "luaopen_fault"):
// arming and reading the allocation countdown and the file faults, and two counters that scripts
// check after each case (open descriptors, entries of a folder).
#include <dirent.h>
#include <fcntl.h>

#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fault_library.h"

namespace {

// fault.allocations(k [, onwards]): arms the countdown; k = 0 only counts.
int LuaArmAllocations(lua_State* L) {
  faults::ArmAllocations(static_cast<long>(luaL_optinteger(L, 1, 0)), lua_toboolean(L, 2) != 0);
  return 0;
}

// fault.stop_allocations() -> allocations counted, allocations failed.
int LuaDisarmAllocations(lua_State* L) {
  long counted = 0, failed = 0;
  faults::DisarmAllocations(counted, failed);
  lua_pushinteger(L, static_cast<lua_Integer>(counted));
  lua_pushinteger(L, static_cast<lua_Integer>(failed));
  return 2;
}

// fault.io(folder [, "kind:n:error"]): tracks files opened under folder from now on and arms the
// fault (none given: only counts).
int LuaArmIo(lua_State* L) {
  faults::SetFolder(luaL_checkstring(L, 1));
  if (!faults::SetPlan(lua_isnoneornil(L, 2) ? nullptr : luaL_checkstring(L, 2)))
    return luaL_argerror(L, 2, "not kind:n:error");
  faults::ArmIo();
  return 0;
}

// fault.stop_io() -> a table of the calls counted per kind, and how many faults happened.
int LuaDisarmIo(lua_State* L) {
  long counts[faults::kKinds] = {};
  long fired = 0;
  faults::DisarmIo(counts, fired);
  lua_createtable(L, 0, faults::kKinds);
  for (int kind = 0; kind < faults::kKinds; ++kind) {
    lua_pushinteger(L, static_cast<lua_Integer>(counts[kind]));
    lua_setfield(L, -2, faults::KindName(kind));
  }
  lua_pushinteger(L, static_cast<lua_Integer>(fired));
  return 2;
}

// fault.open_descriptors() -> the number of entries in /proc/self/fd, counted without opening a
// Lua file.
int LuaOpenDescriptors(lua_State* L) {
  int count = 0;
  for (int descriptor = 0; descriptor < 65536; ++descriptor)
    if (fcntl(descriptor, F_GETFD) != -1) ++count;
  lua_pushinteger(L, count);
  return 1;
}

// fault.files(folder) -> the number of entries in folder (without "." and ".."), or nil.
int LuaCountFiles(lua_State* L) {
  DIR* folder = opendir(luaL_checkstring(L, 1));
  if (folder == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(folder);
  lua_pushinteger(L, count);
  return 1;
}

}  // namespace

QEL_EXPORT int luaopen_fault(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"allocations", LuaArmAllocations},
      {"stop_allocations", LuaDisarmAllocations},
      {"io", LuaArmIo},
      {"stop_io", LuaDisarmIo},
      {"open_descriptors", LuaOpenDescriptors},
      {"files", LuaCountFiles},
      {nullptr, nullptr},
  };
  luaL_register(L, "fault", functions);
  return 1;
}

// The script state: libraries, the default CallBack and the qel table, plug-in registration, and
// running a file under a traceback handler.
#include "engine/script/script_engine.h"

#include <cstdio>

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "engine/script/lbitmap_library.h"
#include "host/qalog/CommonLogger.h"
#include "host/win/memory_budget.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif

namespace qel::engine {
namespace {

// Runs beneath a Lua C function, so a C++ exception must not get out through Lua's frames; a
// failure to log is dropped.
void LogCallback(const char* status) noexcept {
  try {
    log4cplus::Logger logger = CommonLogger();
    if (logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
      logger.forcedLog(log4cplus::DEBUG_LOG_LEVEL, std::string("CallBack: ") + status, __FILE__, __LINE__);
  } catch (...) {
  }
}

void LogWarning(const std::string& message) noexcept {
  try {
    log4cplus::Logger logger = CommonLogger();
    if (logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL))
      logger.forcedLog(log4cplus::WARN_LOG_LEVEL, message, __FILE__, __LINE__);
  } catch (...) {
  }
}

// CallBack(status): the plug-ins' way to say how a call ended. Records the status for
// qel.last_status() and logs it at DEBUG.
int DefaultCallBack(lua_State* L) {
  // Raises a Lua error unless the argument is a string or a number. A number is converted in place
  // on the stack, so the copy stored below is a string too.
  const char* status = luaL_checkstring(L, 1);
  lua_pushvalue(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
  LogCallback(status);
  return 0;
}

// Gives nil when no status has come yet or after ClearStatus.
int LastStatus(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
  return 1;
}

int ClearStatus(lua_State* L) {
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
  return 0;
}

int MemoryLimit(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(qel::memory::Limit()));
  return 1;
}
int SetMemoryLimit(lua_State* L) {
  const lua_Number bytes = luaL_checknumber(L, 1);
  // The comparison is false for NaN as well, so NaN is refused along with negative numbers.
  luaL_argcheck(L, bytes >= 0, 1, "the limit must be 0 (unlimited) or more bytes");
  qel::memory::SetLimit(static_cast<std::size_t>(bytes));
  return 0;
}
int MemoryInUse(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(qel::memory::InUse()));
  return 1;
}
int MemoryPeak(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(qel::memory::Peak()));
  return 1;
}
int ResetMemoryPeak(lua_State* L) {
  qel::memory::ResetPeak();
  return 0;
}

// luaL_register leaves the qel table on the stack; each setfield at -2 takes the value above it,
// and the last pop leaves the stack as it was found.
void OpenQelTable(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"last_status", LastStatus}, {"clear_status", ClearStatus}, {nullptr, nullptr}};
  luaL_register(L, "qel", kFunctions);
  lua_pushstring(L, QEL_VERSION);
  lua_setfield(L, -2, "version");
  static const luaL_Reg kMemory[] = {{"limit", MemoryLimit},   {"set_limit", SetMemoryLimit},
                                     {"in_use", MemoryInUse},  {"peak", MemoryPeak},
                                     {"reset_peak", ResetMemoryPeak}, {nullptr, nullptr}};
  lua_newtable(L);
  // With a null name the functions go into the table on top of the stack, and no global is made.
  luaL_register(L, nullptr, kMemory);
  lua_setfield(L, -2, "memory");
  lua_newtable(L);
  lua_setfield(L, -2, "plugins");
  lua_pop(L, 1);
}

// lua_pcall runs this handler before the stack unwinds, so the traceback can still see the frames
// that raised the error.
int Traceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  if (message == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) return 1;
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    message = lua_tostring(L, -1);
  }
  // Looked up on every error, since a script may have cleared or replaced debug; the plain message
  // is then returned.
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pushstring(L, message);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pushstring(L, message);
    return 1;
  }
  lua_pushstring(L, message);
  // Level 0 is traceback itself and level 1 this handler, so the listing starts at level 2, where
  // the error was raised.
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// lua_cpcall hands over one void pointer; the struct lets a function pointer travel without being
// cast to it.
struct RegisterCall {
  PluginLibraries::RegisterFunction function;
};

int CallRegister(lua_State* L) {
  auto* call = static_cast<RegisterCall*>(lua_touserdata(L, 1));
  // Drops the light userdata so that the plug-in starts on an empty stack. The struct itself lives
  // in the frame of LoadPlugins and stays valid.
  lua_settop(L, 0);
  call->function(L);
  return 0;
}

}  // namespace

void OpenEngineLibraries(lua_State* L) {
  OpenLBitmapLibrary(L);
  lua_pushcfunction(L, DefaultCallBack);
  lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
  OpenQelTable(L);
}

ScriptEngine::ScriptEngine() {
  L_ = luaL_newstate();
  // L_ stays null, which valid() reports; LoadPlugins and RunFile use L_ unchecked, so callers
  // must ask first.
  if (L_ == nullptr) return;
  luaL_openlibs(L_);
  OpenEngineLibraries(L_);
}

// This body runs before the members are destroyed, so finalizers called by lua_close still find
// the plug-ins' code mapped.
ScriptEngine::~ScriptEngine() {
  if (L_ != nullptr) lua_close(L_);
}

int ScriptEngine::LoadPlugins(const std::vector<std::string>& searchPath) {
  int registered = 0;
  for (const std::string& path : FindPlugins(searchPath)) {
    std::string error;
    RegisterCall call{plugins_.Open(path, error)};
    if (call.function == nullptr) {
      LogWarning(error);
      continue;
    }
    // Registration runs protected, so that a plug-in's Lua error cannot unwind through this frame.
    if (lua_cpcall(L_, CallRegister, &call) != 0) {
      LogWarning("plug-in " + path + " failed to register: " + (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?"));
      lua_pop(L_, 1);
      // The library stays open in plugins_, because the state may already hold functions it set
      // before the error.
      continue;
    }
    lua_getfield(L_, LUA_GLOBALSINDEX, "qel");
    lua_getfield(L_, -1, "plugins");
    lua_pushstring(L_, path.c_str());
    // Appends at length + 1, so the first plug-in gets index 1; a skipped plug-in leaves no gap.
    lua_rawseti(L_, -2, static_cast<int>(lua_objlen(L_, -2)) + 1);
    lua_pop(L_, 2);
    ++registered;
  }
  return registered;
}

int ScriptEngine::RunFile(const std::string& script, const std::vector<std::string>& arguments) {
  // An empty stack puts Traceback at index 1, the handler index that lua_pcall is given below.
  lua_settop(L_, 0);
  lua_pushcfunction(L_, Traceback);
  // Arguments "a" and "b" become arg[1] and arg[2]; the one hash slot is for arg[0], the script's
  // name.
  lua_createtable(L_, static_cast<int>(arguments.size()), 1);
  lua_pushstring(L_, script.c_str());
  lua_rawseti(L_, -2, 0);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    lua_pushstring(L_, arguments[i].c_str());
    lua_rawseti(L_, -2, static_cast<int>(i + 1));
  }
  lua_setfield(L_, LUA_GLOBALSINDEX, "arg");

  // "-" reads the script from standard input.
  if (luaL_loadfile(L_, script == "-" ? nullptr : script.c_str()) != 0) {
    // Loading does not run under the handler, so this message comes without a traceback.
    std::fprintf(stderr, "qel: %s\n", lua_tostring(L_, -1));
    lua_settop(L_, 0);
    return 1;
  }
  for (const std::string& argument : arguments) lua_pushstring(L_, argument.c_str());
  // The loaded chunk is at index 2 with its arguments above it; its results are discarded.
  const int status = lua_pcall(L_, static_cast<int>(arguments.size()), 0, 1);
  if (status != 0) {
    // Null when the handler's result is not a string, as when a script's own debug.traceback
    // returns nil.
    const char* message = lua_tostring(L_, -1);
    std::fprintf(stderr, "qel: %s\n", message ? message : "(error without a message)");
    lua_settop(L_, 0);
    return 1;
  }
  lua_settop(L_, 0);
  return 0;
}

}  // namespace qel::engine

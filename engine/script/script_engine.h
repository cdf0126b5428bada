// One Lua 5.1 state as qel offers it to scripts and plug-ins: the standard libraries, LBitmap, the
// default CallBack, the qel table, and the plug-ins of the search path registered in it.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "engine/script/plugin_loader.h"

namespace qel::engine {

class ScriptEngine {
 public:
  ScriptEngine();
  ~ScriptEngine();  // closes the state before the plug-in libraries
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  lua_State* state() const { return L_; }
  bool valid() const { return L_ != nullptr; }

  // Loads every plug-in on the path. A plug-in that cannot be loaded is logged at WARN and skipped;
  // the count of plug-ins registered is returned.
  int LoadPlugins(const std::vector<std::string>& searchPath);

  // Runs a script file ("-": standard input) with arg = {[0] = script, ...} and the arguments also
  // passed as "...".
  // Returns 0, or 1 after writing the error and its traceback to standard error.
  int RunFile(const std::string& script, const std::vector<std::string>& arguments);

 private:
  PluginLibraries plugins_;  // declared first: destroyed after the state
  lua_State* L_ = nullptr;
};

// Opens in L what a script sees besides the standard libraries: LBitmap, the default CallBack and
// the qel table (left as the global qel). The engine's own states and the Lua module share it.
void OpenEngineLibraries(lua_State* L);

// The registry field where the default CallBack keeps the last status it received.
inline constexpr const char* kLastStatusKey = "qel.last_status";

}  // namespace qel::engine

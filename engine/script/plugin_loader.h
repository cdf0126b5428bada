// Finding and loading plug-ins: shared libraries named qel_*.so on the plug-in path, each opened
// with dlopen and registered in a Lua state through its register_in_engine export.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

namespace qel::engine {

// The folders searched, in order: the --plugins folder (when given), the folders of
// QEL_PLUGIN_PATH (colon-separated), the folder of the qel program, and the install's plug-in
// folder beside it (../lib/<multiarch>/qel when so installed, and ../lib/qel).
std::vector<std::string> PluginSearchPath(const std::string& pluginsOption);

// The plug-in files on the path, sorted by name within a folder; a name found in an earlier folder
// hides the same name further on.
std::vector<std::string> FindPlugins(const std::vector<std::string>& searchPath);

// Keeps the opened libraries; they are closed when the object goes, which must be after the Lua
// states that hold their functions are closed.
class PluginLibraries {
 public:
  PluginLibraries() = default;
  ~PluginLibraries();
  PluginLibraries(const PluginLibraries&) = delete;
  PluginLibraries& operator=(const PluginLibraries&) = delete;

  // Opens the library (once) and returns its register_in_engine; null with a message on failure.
  using RegisterFunction = int (*)(lua_State*);
  RegisterFunction Open(const std::string& path, std::string& error);
  const std::vector<std::string>& loaded() const { return paths_; }

 private:
  std::vector<void*> handles_;
  std::vector<std::string> paths_;
};

// The folder holding the running qel program.
std::string ProgramFolder();

}  // namespace qel::engine

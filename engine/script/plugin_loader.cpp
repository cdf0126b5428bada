// Plug-in discovery on the search path and dlopen/dlsym of register_in_engine.
#include "engine/script/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace qel::engine {
namespace {

// The shortest accepted name has 8 characters: "qel_a.so" passes, while "qel_.so" has 7 and is
// refused. The size test comes first, so size() - 3 cannot wrap around on a short name.
bool IsPluginName(const std::string& name) {
  return name.size() > 7 && name.compare(0, 4, "qel_") == 0 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// stat follows symbolic links, so a link to a plug-in file counts; a dangling link or a folder
// does not.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(length));
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::vector<std::string> PluginSearchPath(const std::string& pluginsOption) {
  std::vector<std::string> folders;
  if (!pluginsOption.empty()) folders.push_back(pluginsOption);
  if (const char* environment = std::getenv("QEL_PLUGIN_PATH")) {
    std::string list = environment;
    std::size_t start = 0;
    // With "/a::/b" the empty middle entry is dropped and two folders are added. After a trailing
    // colon start equals list.size(), where substr still gives an empty string.
    while (start <= list.size()) {
      const auto colon = list.find(':', start);
      const std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!folder.empty()) folders.push_back(folder);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  const std::string program = ProgramFolder();
  folders.push_back(program);
#ifdef QEL_INSTALLED_PLUGIN_DIR
  // The default folder is added below in any case, so an equal setting is left out here to avoid
  // searching it twice.
  if (std::string(QEL_INSTALLED_PLUGIN_DIR) != "../lib/qel") folders.push_back(program + "/" QEL_INSTALLED_PLUGIN_DIR);
#endif
  folders.push_back(program + "/../lib/qel");
  return folders;
}

std::vector<std::string> FindPlugins(const std::vector<std::string>& searchPath) {
  std::vector<std::string> found;
  std::set<std::string> names;
  for (const std::string& folder : searchPath) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) continue;
    std::vector<std::string> here;
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (IsPluginName(name) && IsRegularFile(folder + "/" + name)) here.push_back(name);
    }
    closedir(directory);
    // readdir promises no order; sorting keeps the load order the same from run to run.
    std::sort(here.begin(), here.end());
    // insert reports false for a name already seen, so of x/qel_a.so and y/qel_a.so only the one
    // in the earlier folder is kept.
    for (const std::string& name : here)
      if (names.insert(name).second) found.push_back(folder + "/" + name);
  }
  return found;
}

PluginLibraries::~PluginLibraries() {
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) dlclose(*it);
}

PluginLibraries::RegisterFunction PluginLibraries::Open(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a script. RTLD_LOCAL
  // keeps the library's symbols out of the lookups of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown error");
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(handle, "register_in_engine");
  if (symbol == nullptr) {
    error = "plug-in " + path + " has no register_in_engine";
    // The handle is not yet in handles_, so the destructor would not close it.
    dlclose(handle);
    return nullptr;
  }
  handles_.push_back(handle);
  paths_.push_back(path);
  return reinterpret_cast<RegisterFunction>(symbol);
}

}  // namespace qel::engine

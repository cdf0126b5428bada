// Plug-ins on Windows: qel_*.dll files on the plug-in path, opened with LoadLibraryW and registered
// through GetProcAddress("register_in_engine"). QEL_PLUGIN_PATH separates folders with ';'.
#include "engine/script/plugin_loader.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "engine-windows/wide_text.h"
#include "host/windows/platform.h"

namespace qel::engine {

// Turns the caller's folder option, the environment and the program's own folder into an ordered
// folder list, that list into DLL paths, and a path into an open library with its entry point.
// Folder order is precedence: the first folder holding a given file name wins. Paths stay UTF-8
// between these steps and become UTF-16 for the file calls.
std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return ".";
    // A path that was cut short is reported with the full buffer size, so only a smaller length is
    // a whole path; otherwise the buffer doubles (260, 520, ...) and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "." : Utf8FromWide(path.substr(0, slash));
}

std::vector<std::string> PluginSearchPath(const std::string& pluginsOption) {
  std::vector<std::string> folders;
  if (!pluginsOption.empty()) folders.push_back(pluginsOption);
  if (const char* variable = std::getenv("QEL_PLUGIN_PATH")) {
    std::string list = variable;
    std::size_t start = 0;
    while (start <= list.size()) {
      // Clamping npos to the size ends the last entry. With "a;;b", 0..1 gives a, the empty 2..2
      // is skipped, 3..4 gives b, and start 5 ends the loop.
      const std::size_t end = std::min(list.find(';', start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.push_back(ProgramFolder());
  return folders;
}

std::vector<std::string> FindPlugins(const std::vector<std::string>& searchPath) {
  std::vector<std::string> plugins;
  std::set<std::wstring> seen;
  for (const std::string& folder : searchPath) {
    const std::wstring pattern = WideFromUtf8(folder) + L"\\qel_*.dll";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    std::vector<std::wstring> names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search returns names in the file system's order; sorting makes the order within a folder
    // predictable.
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
      // Lower case serves only the comparison, so QEL_A.dll in a later folder counts as a
      // duplicate of qel_a.dll; the returned path keeps its spelling.
      std::wstring lower = name;
      CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
      if (!seen.insert(lower).second) continue;
      plugins.push_back(folder + "\\" + Utf8FromWide(name));
    }
  }
  return plugins;
}

PluginLibraries::~PluginLibraries() {
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) FreeLibrary(static_cast<HMODULE>(*it));
}

PluginLibraries::RegisterFunction PluginLibraries::Open(const std::string& path, std::string& error) {
  HMODULE library = LoadLibraryW(WideFromUtf8(path).c_str());
  if (library == nullptr) {
    error = "cannot load plug-in " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  const FARPROC address = GetProcAddress(library, "register_in_engine");
  if (address == nullptr) {
    error = "plug-in " + path + " has no register_in_engine";
    // Not yet in handles_, so the destructor would not free it.
    FreeLibrary(library);
    return nullptr;
  }
  // The returned function lies inside this library, so it may be called only while this object
  // lives.
  handles_.push_back(library);
  paths_.push_back(path);
  return reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(address));
}

}  // namespace qel::engine

// Paths of requests resolved under their folders: realpath, then a prefix check on whole names.
#include "bindings/lua/served_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qel::lua {
namespace {

// Given a null buffer, realpath allocates the result with malloc, so free must release it. Any
// failure, such as a missing file, comes back as an empty string.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The slash after the prefix keeps /srv/img from accepting /srv/img2/a.png. The folder itself does
// not count as under itself, and a folder that already ends in a slash, such as "/", needs no
// second one.
bool Under(const std::string& folder, const std::string& path) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

// A file under one of the folders: a relative path is looked for in each in turn, an absolute one
// must lead into one of them.
bool ConfinedToAny(const std::vector<std::string>& folders, const std::string& path, std::string& resolved,
                   int& status, std::string& message) {
  status = 404;
  message = "no such file";
  if (!path.empty() && path.front() == '/') {
    for (const std::string& folder : folders) {
      const std::string base = RealPath(folder);
      if (Under(base, path) && ConfinedPath(base, path.substr(base.size() + (base.back() == '/' ? 0 : 1)), resolved,
                                            status, message))
        return true;
    }
    if (status == 404) status = 403, message = "the file is not under the folders the service takes files from";
    return false;
  }
  for (const std::string& folder : folders) {
    int folderStatus = 404;
    std::string folderMessage;
    if (ConfinedPath(folder, path, resolved, folderStatus, folderMessage)) return true;
    // A missing file moves the search on to the next folder, but a refusal ends it, even if a
    // later folder holds the name.
    if (folderStatus == 403) {
      status = folderStatus;
      message = folderMessage;
      return false;
    }
  }
  return false;
}

bool ConfinedPath(const std::string& root, const std::string& path, std::string& resolved, int& status,
                  std::string& message) {
  status = 403;
  // realpath stops at a zero byte, so a path holding one would be resolved as something shorter
  // than what was checked.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
    message = "the path must be relative to the served folder";
    return false;
  }
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Whole names are compared: "a/../b" is refused at its second name, while "..a" passes.
    if (path.compare(start, end - start, "..") == 0) {
      message = "the path may not climb out of the served folder";
      return false;
    }
    start = end + 1;
  }
  const std::string base = RealPath(root);
  if (base.empty()) {
    status = 404;
    message = "the served folder is missing";
    return false;
  }
  resolved = RealPath(base + "/" + path);
  if (resolved.empty()) {
    status = 404;
    message = "no such file";
    return false;
  }
  // The check is made on the path after links are followed, so a link inside the folder that
  // points elsewhere fails here. By then resolved is already set, so callers may use it only when
  // the result is true.
  if (!Under(base, resolved)) {
    message = "the path leads out of the served folder";
    return false;
  }
  struct stat info {};
  // A directory lies under the root too, but only a regular file is answered.
  if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    status = 404;
    message = "no such file";
    return false;
  }
  return true;
}

}  // namespace qel::lua

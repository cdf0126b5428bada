// Stale temporary outputs: matched by name, then opened without following links, checked to be our
// own regular file from before this run, and removed only if no writer holds its lock (a writer
// keeps an exclusive flock for as long as the file is open, and a killed one loses it).
#include "engine/base/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace qel::engine {
namespace {

constexpr const char* kMarker = ".qel-";
constexpr std::size_t kMarkerLength = 5;
constexpr std::size_t kUniqueLength = 6;

std::once_flag g_startOnce;
timespec g_start{};

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

bool IsTemporaryOutputName(const std::string& name) {
  // "." + NAME + ".qel-" + six characters.
  if (name.size() < 1 + 1 + kMarkerLength + kUniqueLength || name.front() != '.') return false;
  const std::size_t marker = name.size() - kUniqueLength - kMarkerLength;
  if (name.compare(marker, kMarkerLength, kMarker) != 0) return false;
  for (std::size_t i = name.size() - kUniqueLength; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string TemporaryOutputPattern(const std::string& target, std::size_t longestName) {
  const std::string unique = std::string(kMarker) + std::string(kUniqueLength, 'X');
  const std::size_t fixed = 1 + unique.size();
  if (fixed + target.size() <= longestName) return "." + target + unique;
  // 64-bit FNV-1a of the whole name, as 16 hexadecimal digits after a "~".
  std::uint64_t hash = 14695981039346656037ull;
  for (const char byte : target) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  const std::string tail = std::string("~") + digits;
  std::size_t keep = longestName > fixed + tail.size() + 1 ? longestName - fixed - tail.size() : 1;
  keep = std::min(keep, target.size());
  // Not inside a UTF-8 character: back off over continuation bytes (10xxxxxx).
  while (keep > 1 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  return "." + target.substr(0, keep) + tail + unique;
}

void NoteRunStart() {
  std::call_once(g_startOnce, [] { clock_gettime(CLOCK_REALTIME, &g_start); });
}

timespec RunStart() {
  NoteRunStart();
  return g_start;
}

int RemoveStaleTemporaries(const std::string& folder, const timespec& before) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(folder.c_str()));
  if (!directory) return 0;
  const int folderDescriptor = dirfd(directory.get());
  int removed = 0;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (!IsTemporaryOutputName(name)) continue;
    const int file = openat(folderDescriptor, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) continue;
    struct stat opened {};
    const bool candidate = fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
                           Before(opened.st_mtim, before) && flock(file, LOCK_EX | LOCK_NB) == 0;
    // The name must still be the file that was checked.
    struct stat named {};
    if (candidate && fstatat(folderDescriptor, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
        unlinkat(folderDescriptor, name.c_str(), 0) == 0)
      ++removed;
    close(file);
  }
  return removed;
}

bool IsPrivateFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kUniqueLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

int RemoveStalePrivateFolders(const std::string& parent, const std::string& prefix, const timespec& before) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(parent.c_str()));
  if (!directory) return 0;
  const int parentDescriptor = dirfd(directory.get());
  int removed = 0;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (!IsPrivateFolderName(name, prefix)) continue;
    const int folder = openat(parentDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat opened {};
    const bool candidate = fstat(folder, &opened) == 0 && S_ISDIR(opened.st_mode) && opened.st_uid == geteuid() &&
                           Before(opened.st_mtim, before) && flock(folder, LOCK_EX | LOCK_NB) == 0;
    struct stat named {};
    if (candidate && fstatat(parentDescriptor, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      // What the dead run left inside: its files, never a folder (unlinking a link leaves its target).
      const int copy = dup(folder);
      DIR* inside = copy >= 0 ? fdopendir(copy) : nullptr;
      if (inside == nullptr && copy >= 0) close(copy);
      if (inside != nullptr) {
        std::unique_ptr<DIR, DirectoryCloser> contents(inside);
        while (const dirent* item = readdir(inside)) {
          const std::string itemName = item->d_name;
          if (itemName != "." && itemName != "..") unlinkat(dirfd(inside), itemName.c_str(), 0);
        }
      }
      if (unlinkat(parentDescriptor, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    close(folder);
  }
  return removed;
}

void RemoveStaleTemporariesOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> done;
  const timespec start = RunStart();
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!done.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder, start);
}

}  // namespace qel::engine

// The fuzz targets' checks.
#include "fuzz/support/fuzz_checks.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Broken(const char* property) {
  std::fprintf(stderr, "fuzz: broken: %s\n", property);
  std::fflush(stderr);
  std::abort();
}

const std::string& PrivateTemporaryDirectory() {
  // The name lives in static storage, so that the exit handler that removes the folder can still read it.
  static char made[] = "/tmp/qel-fuzz-XXXXXX";
  static const std::string directory = [] {
    if (mkdtemp(made) == nullptr) Broken("a temporary folder can be made");
    setenv("TMP", made, 1);
    setenv("TMPDIR", made, 1);
    // The folder goes when the process ends normally; after a crash it holds what was left.
    std::atexit([] { rmdir(made); });
    return std::string(made);
  }();
  return directory;
}

bool DirectoryEmpty(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  closedir(folder);
  return empty;
}

}  // namespace fuzz

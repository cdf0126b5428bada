// CheckInputFile: opened without blocking (a FIFO with no writer opens at once this way) and
// without becoming a controlling terminal, then described by what fstat says it is.
#include "engine/base/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::engine {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  return "is not a regular file";
}

}  // namespace

bool CheckInputFile(const std::string& path, std::string& reason) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    reason = errno == ENOENT ? std::string("no such file") : std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool described = fstat(descriptor, &info) == 0;
  const int savedErrno = errno;
  close(descriptor);
  if (!described) {
    reason = std::string("cannot be read: ") + std::strerror(savedErrno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = KindOf(info.st_mode);
    return false;
  }
  return true;
}

}  // namespace qel::engine

// Whole reads and writes on file descriptors.
#include "engine/base/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace qel::engine {

// Both loops advance past what each call transferred until no bytes remain, so short transfers
// continue and a request for zero bytes succeeds without a system call.
bool WriteAll(int descriptor, const void* data, std::size_t bytes) {
  const auto* from = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = write(descriptor, from, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    from += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int descriptor, void* data, std::size_t bytes) {
  auto* to = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = read(descriptor, to, bytes);
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file; bytes read before it stay in data.
    if (got <= 0) return false;
    to += got;
    bytes -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace qel::engine

// A file descriptor owned by one object and closed when it goes: the engine's POSIX file code
// opens with open() and must not leak the descriptor on an early return.
#pragma once

#include <unistd.h>

namespace qel::engine {

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }  // -1 when the open failed

 private:
  int descriptor_;
};

}  // namespace qel::engine

// The check made before a file is read as an image: it must open (the reason is the system's when
// it does not) and be a regular file, so that a FIFO, a device or a folder is refused at once
// instead of blocking the read or failing with a vague message.
#pragma once

#include <string>

namespace qel::engine {

// True when path names a regular file that can be opened for reading; otherwise false with a
// reason such as "no such file", "cannot be opened: Permission denied" or "is a FIFO, not a file".
bool CheckInputFile(const std::string& path, std::string& reason);

}  // namespace qel::engine

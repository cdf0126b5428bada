// --files-from: the inputs of a batch read from a file or standard input, one path a line or
// NUL-separated, so that a list made by find or a scheduler can be fed in without a shell limit.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

// Reads the paths in source ("-" for standard input): with nulSeparated each ends with a NUL
// byte, otherwise with a newline (a carriage return before it is dropped). Empty entries are
// skipped. False with a message when the list cannot be read.
bool ReadFileList(const std::string& source, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error);

}  // namespace qel::engine

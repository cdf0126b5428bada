// Whole reads and writes on file descriptors, retried across signals and short transfers.
#pragma once

#include <cstddef>

namespace qel::engine {

// False on an error.
bool WriteAll(int descriptor, const void* data, std::size_t bytes);
// False at end of file or on an error.
bool ReadAll(int descriptor, void* data, std::size_t bytes);

}  // namespace qel::engine

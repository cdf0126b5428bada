// Reads a size in bytes as people write it on a command line: "1048576", "512K", "64M", "1G",
// optionally followed by "B" or "iB"; the multiples are binary (K = 1024).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qel::engine {

// The size, or nothing when the text is not a size or does not fit in size_t.
std::optional<std::size_t> ParseByteSize(std::string_view text);

}  // namespace qel::engine

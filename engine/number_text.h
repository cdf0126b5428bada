// Numbers read from the command line's text: the whole text must be the number, finite and in range
// of its type, or there is none.
#pragma once

#include <optional>
#include <string>

namespace qel::engine {

std::optional<long> ParseWhole(const std::string& text);
std::optional<double> ParseReal(const std::string& text);

}  // namespace qel::engine

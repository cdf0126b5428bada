// Python keyword options as the command's arguments: size=36 is --size 36, bold=True is --bold,
// tile_gap="5%,8%" is --tile-gap 5%,8%, mark=[...] is one --mark a value.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace qel::python {

// The arguments for the keywords, in their order. False with a message for a value that is
// neither text, a number, a flag nor a list of them.
bool ArgumentsFromKeywords(const pybind11::kwargs& keywords, std::vector<std::string>& arguments, std::string& error);

}  // namespace qel::python

// What to say of an option the command does not have: the nearest of its own options ("--txt" ->
// "did you mean --text?"), or where a global option of qel goes instead.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

// The known name nearest to given by edit distance (or the only one given begins), when it is near
// enough to be what was meant; empty otherwise. given may carry "=VALUE", which is left out.
std::string NearestOptionName(const std::string& given, const std::vector<std::string>& known);

// The message for an argument no option takes: a global option of qel (in globals) is told to go
// before the command, with its value (what followed it, when given is no NAME=VALUE); any other
// gets the nearest of known as a suggestion.
std::string UnknownOptionMessage(const std::string& command, const std::string& given, const std::string& following,
                                 const std::vector<std::string>& known, const std::vector<std::string>& globals);

}  // namespace qel::engine

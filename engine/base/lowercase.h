// Letters A to Z made lower case, for the names and keys the command line takes in any case.
#pragma once

#include <cctype>
#include <string>

namespace qel::engine {

inline std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace qel::engine

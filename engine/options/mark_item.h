// One KEY=VALUE item of a mark, as --mark ITEMS splits it and as a marks file lists it: the small
// type that the item reader and the file reader share, so that neither includes the other.
#pragma once

#include <optional>
#include <string>

namespace qel::engine {

// A flag may come without a value ("bold").
struct MarkItem {
  std::string key;
  std::optional<std::string> value;
};

}  // namespace qel::engine

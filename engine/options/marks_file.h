// A marks file: a list of marks with the keys of --mark, as TOML ([[mark]] tables) or JSON (a list of
// objects, or {"marks": [...]}), told apart by the extension (.toml, .json) or else by the content.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/options/mark_item.h"

namespace qel::engine {

// The largest marks file read: room for many marks of the longest text, written with JSON's
// six-byte escapes, and no more.
inline constexpr std::size_t kLargestMarksFile = std::size_t{4} << 20;

// The items of each mark in the file, values as text (a number as written, true or false). False
// with a message naming the file and, for a value of the wrong type, the mark (from 1) and the key.
bool ReadMarksFile(const std::string& path, std::vector<std::vector<MarkItem>>& marks, std::string& error);

}  // namespace qel::engine

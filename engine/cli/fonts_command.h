// `qel fonts [PATTERN]`: the installed font families, the names that `qel watermark --font` takes.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

// True when a family name matches the pattern: a glob (with *, ? or [...]) matched against the
// whole name, otherwise a substring; both without regard to case.
bool FamilyMatches(const std::string& family, const std::string& pattern);

// Prints the matching families, one a line, sorted. Returns 0, 1 when none matches, 2 for bad
// arguments.
int FontsCommand(const std::vector<std::string>& arguments);

}  // namespace qel::engine

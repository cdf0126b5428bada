// `qel run SCRIPT [ARGS...]`: runs a Lua script in a state with the plug-ins loaded.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

struct GlobalOptions;

// Returns the process's exit code.
int RunCommand(const GlobalOptions& options, const std::vector<std::string>& arguments);

}  // namespace qel::engine

// The qel program as a function: reads the global options, then runs the command named after them.
#pragma once

namespace qel::engine {

// Returns the process's exit code: the command's, or 2 for bad global options.
int RunProgram(int argc, char** argv);

}  // namespace qel::engine

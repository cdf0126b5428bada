// The log of a process that loads qel.so: the engine's "common" logger on standard error at WARN,
// unless the process configured it already.
#pragma once

namespace qel::lua {

void ConfigureModuleLogging();

}  // namespace qel::lua

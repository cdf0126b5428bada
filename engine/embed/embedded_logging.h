// The log of a process that loads qel.so or imports qel: the engine's "common" logger on standard
// error at WARN, unless the process configured it already.
#pragma once

namespace qel::engine {

void ConfigureEmbeddedLogging();

}  // namespace qel::engine

// The engine's services as the PDF module reaches them: set once, when the engine loads the
// module, and used by its writers and its image XObjects.
#pragma once

#include "engine/pdf/pdf_module.h"

namespace qel::engine::pdf {

void UseEngineServices(const EngineServices& services);
const EngineServices& Engine();

}  // namespace qel::engine::pdf

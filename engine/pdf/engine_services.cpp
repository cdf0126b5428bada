// The engine's services, kept from the module's loading for the life of the process.
#include "engine/pdf/engine_services.h"

namespace qel::engine::pdf {
namespace {

const EngineServices* g_services = nullptr;

}  // namespace

void UseEngineServices(const EngineServices& services) { g_services = &services; }

const EngineServices& Engine() { return *g_services; }

}  // namespace qel::engine::pdf

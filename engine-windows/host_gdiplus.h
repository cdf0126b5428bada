// GDI+ for the Windows script host's own work (image files, the drawing set-up before a memory
// cap): started on first use and kept for the process, shut down inside exit() on every way out.
#pragma once

namespace qel::engine {

// Starts the host's GDI+ unless it runs already; false when GDI+ cannot be started.
bool StartHostGdiplus();

}  // namespace qel::engine

// The platform's drawing sets itself up on first use: the display's device contexts, GDI+'s list
// of installed fonts and the rasteriser of a face. That set-up needs address space, and under wine
// it writes through a null pointer when there is none; the host has it done before a memory cap.
#pragma once

namespace qel::engine {

// Does the platform's one-time drawing set-up, once for the process.
void SetUpSystemDrawing();

}  // namespace qel::engine

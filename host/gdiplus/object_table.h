// The shut-down's side of the object table: reclaiming what the caller left alive.
#pragma once

namespace qel::gdiplus {

// Adds the objects still in the table to the left-at-shut-down count and destroys every one of
// them, of every kind.
void ReclaimObjectsAtLastShutdown();

}  // namespace qel::gdiplus

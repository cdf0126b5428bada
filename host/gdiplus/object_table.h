// The shut-down's side of the object table: reclaiming what the caller left alive.
#pragma once

namespace qel::gdiplus {

// Adds the live count to the left-at-shut-down count and destroys every bitmap, graphics and image
// attributes object still in the table.
void ReclaimObjectsAtLastShutdown();

}  // namespace qel::gdiplus

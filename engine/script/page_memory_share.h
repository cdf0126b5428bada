// The share of the memory budget that the plug-in has while it draws a whole page, so that its
// band search settles on small bands drawn through its spool file instead of page-high ones.
#pragma once

#include <cstddef>

#include "host/win/memory_budget.h"

namespace qel::engine {

// The bytes of the share for a page of pageBytes (0: none), as the budget stands now. With
// lowMemory it allows what is in use now (the page) and three eighths of a page more: the
// plug-in's band search then settles on bands of an eighth to a sixteenth of the page, with room
// left for the drawing's own scratch memory. The page gives its rows back once the plug-in's copy
// has read them, and the result fills from the spool after that, so that about 1.2 pages are ever
// held. Without lowMemory the share is taken only under a limit that leaves no room for a
// page-high band anyway (the page, the band, its trial block and the result), so that the plug-in
// spools in small bands instead of in halves of the page. Small pages get none.
std::size_t PageShareBytes(const memory::Budget& budget, std::size_t pageBytes, bool lowMemory);

}  // namespace qel::engine

// The memory limit lowered while the plug-in draws one whole page, so that it draws in bands through
// its spool file when the page would not fit twice over; the limit that was set comes back after.
#pragma once

#include <cstddef>

#include "host/bitmap/BitmapBuffer.h"

namespace qel::engine {

// The bytes of a page's rows.
inline std::size_t PageBytes(const BitmapBuffer& page) { return std::size_t{page.stride} * page.height; }

// While it lives, the memory budget allows what is in use now (the page) and three eighths of a page
// more: the plug-in's band search then settles on bands of an eighth to a sixteenth of the page,
// drawn through its spool file, with room left for the drawing's own scratch memory. The page gives
// its rows back once the plug-in's copy has read them, and the result fills from the spool after
// that, so that about 1.2 pages are ever held. Small pages are left alone; a lower limit that is
// already set stays. Without lowMemory the cap applies only under a limit that leaves no room for a
// page-high band anyway (the page, the band, its trial block and the result), so that the plug-in
// spools in small bands instead of in halves of the page.
class MemoryCap {
 public:
  MemoryCap(std::size_t pageBytes, bool lowMemory);
  ~MemoryCap();
  MemoryCap(const MemoryCap&) = delete;
  MemoryCap& operator=(const MemoryCap&) = delete;

 private:
  std::size_t previous_;
  bool active_ = false;
};

}  // namespace qel::engine

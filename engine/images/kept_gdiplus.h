// GDI+ kept started for as long as a batch (or one page drawn in bands) runs, in the parent and
// (inherited through fork) in every worker: the plug-in's own start-up and shut-down around each call then nest inside it, so the
// stand-ins' caches (a decoded watermark image, the text laid out) last from file to file instead
// of being dropped at the end of every call or page. The caches are keyed by what they depend on:
// a changed image file is decoded again, and a text that differs per file is laid out again.
#pragma once

#include "host/gdiplus/gdiplus.h"

namespace qel::engine {

class KeptGdiplus {
 public:
  KeptGdiplus() {
    GdiplusStartupInput input;
    if (GdiplusStartup(&token_, &input, nullptr) != Ok) token_ = 0;
  }
  ~KeptGdiplus() {
    if (token_ != 0) GdiplusShutdown(token_);
  }
  KeptGdiplus(const KeptGdiplus&) = delete;
  KeptGdiplus& operator=(const KeptGdiplus&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace qel::engine

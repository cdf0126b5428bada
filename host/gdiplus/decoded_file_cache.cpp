// Image files are not decoded yet: loading one fails.
#include "host/gdiplus/decoded_file_cache.h"

#include "host/gdiplus/gdiplus_diagnostics.h"

namespace qel::gdiplus {

void DropDecodedFileCache() {}
std::size_t FileDecodeCount() { return 0; }

}  // namespace qel::gdiplus

Status GdipCreateBitmapFromFile(const WCHAR*, GpBitmap** bitmap) {
  if (bitmap != nullptr) *bitmap = nullptr;
  return NotImplemented;
}

// Image files decoded by GdipCreateBitmapFromFile, kept until the last shut-down so that a render
// drawing the same file on every band decodes it once. An entry is keyed by the file's path, size,
// modification time and identity, so that a changed file is decoded again.
#pragma once

#include <string>

#include "host/gdiplus/gdiplus.h"

namespace qel::gdiplus {

// A new bitmap holding the image in the file at utf8Path, decoded now or taken from the cache.
Status LoadBitmapFromFile(const std::string& utf8Path, GpBitmap** bitmap);
// Forgets every decoded file.
void DropDecodedFileCache();

}  // namespace qel::gdiplus

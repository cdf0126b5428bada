// The cache of decoded image files.
#include "host/gdiplus/decoded_file_cache.h"

namespace qel::gdiplus {

void DropDecodedFileCache() {}

}  // namespace qel::gdiplus

// The last text laid out, kept while GDI+ stays started: a page drawn band after band (or in one
// Watermark call a band) measures and draws the same text each time, and shapes it once.
#pragma once

#include <cstddef>
#include <memory>

#include "host/gdiplus/text/text_layout.h"

namespace qel::gdiplus {

// The layout of the text in the font, from the cache when the text, the face, its size and style
// and the direction match the last one laid out; laid out (and kept) otherwise. Throws
// std::bad_alloc as LayOutText does.
std::shared_ptr<const TextLayout> CachedLayout(const char16_t* text, std::size_t length, const LayoutFont& font,
                                               bool vertical);
// Forgets the kept layout (the last shut-down of GDI+ does).
void DropTextLayoutCache();

}  // namespace qel::gdiplus

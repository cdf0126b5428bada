// The layout of one string of a graphics path, shared by filling and stroking so that both put the
// same glyphs in the same places. Private to host/gdiplus.
#pragma once

#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_objects.h"

namespace qel::gdiplus {

// Throws std::bad_alloc as LayOutText does.
TextLayout LayOutPathString(const PathString& string);

}  // namespace qel::gdiplus

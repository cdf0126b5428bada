// What GDI handles hold, for the other platform stand-ins (GDI+ fonts from a DC, font linking):
// a font is a logical font and the installed face it is matched to; a device context holds the
// font selected into it. Private to host/.
#pragma once

#include <string>

#include "host/fonts/font_face.h"
#include "host/gdi/gdi.h"

namespace qel::gdi {

// The face name of a logical font as UTF-8 (at most its 32 units, with or without a terminator).
std::string FaceNameOf(const LOGFONTW& logicalFont);
// The installed face a logical font is matched to (its face name, weight and italic flag).
fonts::FacePtr MatchLogicalFont(const LOGFONTW& logicalFont);
// The em height in pixels of a logical font: |lfHeight| when negative, the cell height
// (ascent + descent) lfHeight when positive, a default for 0.
double PixelEmOf(const LOGFONTW& logicalFont, const fonts::FontFace& face);

// The logical font of a live font handle; false for a handle that is not one.
bool LogicalFontOf(HFONT font, LOGFONTW* logicalFont);
// The font selected into a live device context (the stock font until another is selected); null
// for a handle that is not one.
HFONT SelectedFont(HDC context);
// The face of a live font handle; null for a handle that is not one.
fonts::FacePtr FaceOf(HFONT font);

}  // namespace qel::gdi

// Asks whether a logical font has every code unit of a text; when it has not, asks the
// font-linking service for a face that serves the text and writes its name into the logical font.
#pragma once

#include "include/WideString.h"

#include "host/gdi/gdi.h"

// True when the font covers the text (an empty text too); false otherwise, with lfFaceName then
// naming the face the service mapped (unchanged when it mapped none or the same font). When memory
// runs out on the way, *outOfMemory (if given) is set and the answer is not to be used.
bool FindFallbackFont(LOGFONTW& logicalFont, WideString text, bool* outOfMemory = nullptr);

// The face that the font-linking service maps for the code pages of text[0, length), asked on a
// context that holds the requested font; false when it maps none, maps that font itself, or cannot
// be asked. The service objects are those that FindFallbackFont keeps.
bool MappedFaceFor(HDC context, const WCHAR* text, LONG length, WCHAR (&face)[LF_FACESIZE], bool* outOfMemory);

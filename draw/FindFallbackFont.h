// Asks whether a logical font has every code unit of a text; when it has not, asks the
// font-linking service for a face that serves the text and writes its name into the logical font.
#pragma once

#include "include/WideString.h"

#include "host/gdi/gdi.h"

// True when the font covers the text (an empty text too); false otherwise, with lfFaceName then
// naming the face the service mapped (unchanged when it mapped none or the same font). When memory
// runs out on the way, *outOfMemory (if given) is set and the answer is not to be used.
bool FindFallbackFont(LOGFONTW& logicalFont, WideString text, bool* outOfMemory = nullptr);

// Tells whether the font selected into a device context has a Unicode range holding a code unit.
// The ranges are read into a process-wide buffer that grows as needed and lives until exit.
#pragma once

#include "host/gdi/gdi.h"

bool FontCoversChar(HDC context, WCHAR codeUnit);

// The membership test on a GLYPHSET already read: true when some range holds the code unit (the
// ranges ascending, as GDI gives them). sizeInBytes bounds what is read.
bool GlyphSetCovers(const GLYPHSET* glyphSet, DWORD sizeInBytes, WCHAR codeUnit);

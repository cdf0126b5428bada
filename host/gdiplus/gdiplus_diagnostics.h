// What tests and benchmarks may ask the GDI+ stand-in: how many of its objects are alive, and how
// often it has been started.
#pragma once

#include <cstddef>

namespace qel::gdiplus {

// Objects of every kind made and not yet deleted (fonts, brushes and formats included).
std::size_t LiveObjectCount();
// Successful GdiplusStartup calls since the process began.
std::size_t StartupCount();
// Objects of every kind that were still alive at a last shut-down, and were reclaimed by it,
// summed over the life of the process.
std::size_t ObjectsLeftAtShutdownCount();
// Drawing contexts made by GdipGetImageGraphicsContext since the process began (the band
// compositor makes one a band, so a render's bands can be counted).
std::size_t GraphicsContextsMadeCount();
// Image files decoded by GdipCreateBitmapFromFile (loads served from the per-render cache of
// decoded files are not counted), since the process began.
std::size_t FileDecodeCount();
// Texts laid out (shaped) by GdipMeasureString and GdipDrawString since the process began; a call
// served from the kept layout of the same text is not counted.
std::size_t TextLayoutsMadeCount();
// Tiles of glyph coverage rasterised, and colour glyph images decoded, since the process began;
// those served from what the text drawer keeps between bands are not counted.
std::size_t TextGlyphTilesRasterisedCount();
std::size_t ColourGlyphsDecodedCount();

}  // namespace qel::gdiplus

// The parameters of one Watermark call exactly as the script gave them, one field per parameter
// key, with the defaults for the keys that the script leaves out.
#pragma once

#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "include/WatermarkLegibility.h"
#include "include/WatermarkPlacement.h"

// "BP": the source is the rows [top, top + the source's height) of a page width x height; a call
// without it draws on the source as the whole page.
struct PageBand {
  bool given = false;
  unsigned int top = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  int argument = 0;  // the argument that gave it, for a message about how it fits the source
};

struct WatermarkArgs {
  std::string text;                         // "SW"
  std::string faceName;                     // "SF"
  int colour = -1;                          // "NC", 0xRRGGBB
  double alpha = 1.0;                       // "AL"
  int size = -1;                            // "SZ", points; -1 when not given
  int style = -1;                           // "FS"
  int angleMode = -1;                       // "AS"
  int angle = 0;                            // "AV"
  std::string imageFile;                    // "WF"
  std::string ofValue;                      // "OF", stored only
  BitmapBuffer* watermarkImage = nullptr;   // "WI", borrowed from the script's LBitmap
  BitmapBuffer* sourceImage = nullptr;      // "IM", borrowed from the script's LBitmap
  WatermarkPlacement placement;             // the optional placement keys (ReadPlacementArgs.h)
  WatermarkLegibility legibility;           // the optional outline, shadow and line keys (ReadLegibilityArgs.h)
  PageBand pageBand;                        // "BP"
};

// The parameter keys in the order in which every parameter name is compared with them.
inline constexpr const char* kWatermarkKeys[] = {"SW", "SF", "SZ", "NC", "AL", "FS", "AS",
                                                 "AV", "WF", "OF", "WI", "IM", "BP"};

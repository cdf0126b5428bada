// The render record of one Watermark call: what the band renderer and the drawers read, derived
// from the script's parameters and handed to them read-only.
#pragma once

#include "include/WatermarkLegibility.h"
#include "include/WatermarkPlacement.h"
#include "include/WideString.h"

struct WatermarkSettings {
  WideString faceName;
  WideString text;
  int size = -1;
  int angle = 0;
  int colour = -1;
  double alpha = 1.0;
  int style = -1;
  WideString imagePath;
  WatermarkPlacement placement;
  WatermarkLegibility legibility;
  // The page that the source is a band of: the source holds the page's rows from pageTop on. A
  // pageWidth of 0 says the source is the whole page.
  unsigned int pageTop = 0;
  unsigned int pageWidth = 0;
  unsigned int pageHeight = 0;
};

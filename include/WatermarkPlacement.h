// Where the watermark goes and how large it is relative to the page, and whether it repeats over
// the page: optional parameters whose defaults leave the centred, unscaled watermark as it is.
#pragma once

// Which edge or corner the mark's box is put against; Default is the centring of the text's laid-out
// box and the image's box that a call without placement parameters makes.
enum class Gravity { Default, Center, North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

struct WatermarkPlacement {
  Gravity gravity = Gravity::Default;  // "GR"
  double margin = 0;                   // "MG", pixels from the edges the gravity names
  double offsetX = 0;                  // "OX", pixels to the right
  double offsetY = 0;                  // "OY", pixels down
  double sizeShare = 0;                // "SP", the text's em as a share of the page's shorter side; 0: SZ
  double fitShare = 0;                 // "FW", the turned ink box's width as a share of the page's width; 0: none
  double imageScale = 0;               // "IS", a factor for the image's size; 0: unscaled
  double imageWidthShare = 0;          // "IW", the image's width as a share of the page's width; 0: none
  bool tile = false;                   // "TL", the mark repeated over the whole page
  double tileGapX = 0;                 // "TX", pixels between copies along a row
  double tileGapY = 0;                 // "TY", pixels between rows
  bool tileStagger = false;            // "TS", every other row shifted by half a step
  double imageAngle = 0;               // "IA", the image turned about its centre, degrees clockwise; 0: upright

  // True when the text is placed by its ink box rather than centred by its laid-out box.
  bool placesByInk() const {
    return gravity != Gravity::Default || margin != 0 || offsetX != 0 || offsetY != 0 || sizeShare != 0 ||
           fitShare != 0 || tile;
  }
  bool scalesImage() const { return imageScale != 0 || imageWidthShare != 0; }
};

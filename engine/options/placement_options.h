// The watermark command's placement options: --gravity, --margin, --offset, relative --size and
// --fit, --image-scale, tiling, and the text's outline, shadow and lines (legibility_options.h). They are read as text, checked before any file is touched, and
// turned into the plug-in's placement parameters page by page (a share of a page is known only
// once the page is read).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>
#include <lua.hpp>

#include "engine/options/legibility_options.h"

namespace qel::engine {

// Pixels, or a percentage of a page length.
struct PageLength {
  double value = 0;
  bool percent = false;
  double In(double base) const { return percent ? value * base / 100.0 : value; }
};

struct PlacementOptions {
  std::string gravity;              // empty: the plug-in's centring
  std::optional<PageLength> margin; // % of the page's shorter side
  double offsetX = 0;
  double offsetY = 0;
  double sizeShare = 0;             // --size N%: of the shorter side
  double fitShare = 0;              // --fit N%: of the width
  double imageFactor = 0;           // --image-scale 0.5
  double imageWidthShare = 0;       // --image-scale 30%: of the width
  bool tile = false;
  PageLength gapX, gapY;            // % of the page's width and height
  bool stagger = false;
  int imageAngle = 0;               // degrees counter-clockwise: --image-angle, else --angle

  // True when the mark goes elsewhere than centred, or the image is scaled: the plug-in's own centring
  // is then not all there is to where the image lands.
  bool MovesOrScales() const {
    return !gravity.empty() || margin || offsetX != 0 || offsetY != 0 || imageFactor > 0 || imageWidthShare > 0 || tile;
  }
  LegibilityOptions legibility;     // --stroke, --shadow, --align, --line-spacing

  // The texts as given, for the checks.
  struct Given {
    std::string gravity, margin, offset, fit, imageScale, tileGap, imageAngle;
  } given;
};

// Registers the options on the command's parser, into placement.given and placement.tile/stagger.
void AddPlacementOptions(CLI::App& app, PlacementOptions& placement, const char* group);

// Checks what was given, with --size's text (a share when it ends in %) and the text's angle (which
// the image takes unless --image-angle gives its own); sets the values. False with a message naming
// the option and its accepted form when a value or a combination is refused.
bool CheckPlacementOptions(const std::string& sizeText, int textAngle, PlacementOptions& placement,
                           std::string& message);

// Pushes the plug-in's parameter tables for the placement onto L, for a page of width x height;
// returns how many. pushNumber and pushString push one table of a key and a value.
int PushPlacementParameters(lua_State* L, const PlacementOptions& placement, double width, double height,
                            void (*pushNumber)(lua_State*, const char*, lua_Number),
                            void (*pushString)(lua_State*, const char*, const char*));

}  // namespace qel::engine

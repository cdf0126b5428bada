// One watermark mark: what is drawn (text and/or image), its style and its placement. The command's
// own --text/--image options describe one mark, and every --mark and --marks entry another; all are
// registered on a parser and checked by the functions here, so that a mark reads like the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "engine/options/placement_options.h"
#include "engine/options/text_template.h"

namespace qel::engine {

struct MarkOptions {
  std::string text;
  TextTemplate textTemplate;  // the fields of the text, filled in for each file
  std::string font = "DejaVu Sans";   // a face name or a font file (see font_choice.h)
  std::optional<int> fontIndex;       // --font-index: the face of a font collection file
  int size = 48;  // points, scaled by the page resolution
  bool bold = false;
  bool italic = false;
  std::uint32_t colour = 0x808080;
  double opacity = 0.5;
  std::optional<double> imageOpacity;  // when it differs, the image is drawn in a second pass
  int angle = 0;                       // degrees, counter-clockwise
  bool vertical = false;
  std::string image;                   // a watermark image file
  PlacementOptions placement;          // gravity, margin, offset, relative sizes, tiling
  std::string label;                   // how messages name the mark ("--mark 2"); empty for the command's own
};

// The values of a mark's options as given, before they are checked.
struct MarkTexts {
  std::string fontIndex, size, colour, opacity, imageOpacity, angle;
};

// Registers the mark's options on a parser: the drawing options in group, the placement ones in
// placementGroup. The same registration serves the command line and every --mark, so an option
// added here (or to the placement options) is a key of --mark and of a marks file too.
void AddMarkOptions(CLI::App& app, MarkOptions& mark, MarkTexts& texts, const char* group, const char* placementGroup);

// Checks the values given and sets the mark's from them; false with a message naming the option and
// its accepted form. now is the time {date} shows.
bool CheckMarkOptions(const MarkTexts& texts, MarkOptions& mark, std::time_t now, std::string& message);

// Empty when the text has no more characters than the plug-in lays out in one call
// (kLongestWatermarkText); otherwise a message saying so.
std::string TextLengthProblem(const std::string& text);

// The first placement or turn option given to the mark ("--gravity"), or empty.
std::string FirstPlacementOption(const MarkOptions& mark, const MarkTexts& texts);

// True when the mark draws something.
inline bool DrawsSomething(const MarkOptions& mark) { return !mark.text.empty() || !mark.image.empty(); }

}  // namespace qel::engine

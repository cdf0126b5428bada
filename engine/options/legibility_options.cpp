// Reading, checking and handing on the legibility options.
#include "engine/options/legibility_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/options/colour_names.h"
#include "engine/base/lowercase.h"
#include "engine/base/number_text.h"

namespace qel::engine {
namespace {

std::vector<std::string> Parts(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t comma = text.find(','); ; comma = text.find(',', begin)) {
    parts.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return parts;
}

std::optional<double> InRange(const std::string& text, double lowest, double highest, bool open) {
  const auto value = ParseReal(text);
  if (!value || !(*value >= lowest && *value <= highest) || (open && *value == lowest)) return std::nullopt;
  return value;
}

bool Refuse(std::string& message, const std::string& text) {
  message = text;
  return false;
}

constexpr const char* kStrokeForm =
    "W[,COLOUR]: a width in pixels above 0 and at most 1000, and a colour (default black) (e.g. --stroke 2 or "
    "--stroke 1.5,#202020)";
constexpr const char* kShadowForm =
    "X,Y[,BLUR][,COLOUR]: an offset in pixels (-100000 to 100000), a blur radius in pixels from 0 to 1000, and a "
    "colour (default black) (e.g. --shadow 3,3 or --shadow 2,4,6,#000000)";

}  // namespace

bool CheckLegibilityOptions(LegibilityOptions& legibility, std::string& message) {
  const LegibilityOptions::Given& given = legibility.given;
  if (!given.stroke.empty()) {
    const std::vector<std::string> parts = Parts(given.stroke);
    const auto width = parts.size() <= 2 ? InRange(parts[0], 0, 1000, true) : std::nullopt;
    const auto colour = parts.size() == 2 ? ParseColour(parts[1]) : std::optional<std::uint32_t>(0);
    if (!width || !colour) return Refuse(message, "--stroke: '" + given.stroke + "' is not " + kStrokeForm);
    legibility.strokeWidth = *width;
    legibility.strokeColour = *colour;
  }
  if (!given.shadow.empty()) {
    const std::vector<std::string> parts = Parts(given.shadow);
    bool good = parts.size() >= 2 && parts.size() <= 4;
    const auto x = good ? InRange(parts[0], -100000, 100000, false) : std::nullopt;
    const auto y = good ? InRange(parts[1], -100000, 100000, false) : std::nullopt;
    good = good && x && y;
    std::optional<double> blur = 0.0;
    std::optional<std::uint32_t> colour = 0u;
    if (good && parts.size() == 4) {
      blur = InRange(parts[2], 0, 1000, false);
      colour = ParseColour(parts[3]);
    } else if (good && parts.size() == 3) {
      // The third part is the blur when it is a number, else the colour.
      if (ParseReal(parts[2])) blur = InRange(parts[2], 0, 1000, false);
      else colour = ParseColour(parts[2]);
    }
    if (!good || !blur || !colour) return Refuse(message, "--shadow: '" + given.shadow + "' is not " + kShadowForm);
    legibility.shadow = true;
    legibility.shadowX = *x;
    legibility.shadowY = *y;
    legibility.shadowBlur = *blur;
    legibility.shadowColour = *colour;
  }
  if (!given.align.empty()) {
    const std::string lower = Lowercase(given.align);
    if (lower != "left" && lower != "center" && lower != "right")
      return Refuse(message, "--align: '" + given.align + "' is not one of left, center, right (e.g. --align center)");
    legibility.align = lower;
  }
  if (!given.lineSpacing.empty()) {
    const auto factor = InRange(given.lineSpacing, 0, 100, true);
    if (!factor)
      return Refuse(message, "--line-spacing: '" + given.lineSpacing +
                                 "' is not a factor of the font's line height above 0 and at most 100 (e.g. --line-spacing 1.3)");
    legibility.lineSpacing = *factor;
  }
  return true;
}

void PushLegibilityParameters(lua_State* L, const LegibilityOptions& legibility,
                              void (*pushNumber)(lua_State*, const char*, lua_Number),
                              void (*pushString)(lua_State*, const char*, const char*)) {
  if (legibility.strokeWidth > 0) {
    pushNumber(L, "SK", legibility.strokeWidth);
    pushNumber(L, "SC", legibility.strokeColour);
  }
  if (legibility.shadow) {
    pushNumber(L, "HX", legibility.shadowX);
    pushNumber(L, "HY", legibility.shadowY);
    if (legibility.shadowBlur > 0) pushNumber(L, "HB", legibility.shadowBlur);
    pushNumber(L, "HC", legibility.shadowColour);
  }
  if (!legibility.align.empty()) pushString(L, "TA", legibility.align.c_str());
  if (legibility.lineSpacing > 0) pushNumber(L, "LS", legibility.lineSpacing);
}

}  // namespace qel::engine

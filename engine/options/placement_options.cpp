// Reading, checking and handing on the placement options.
#include "engine/options/placement_options.h"

#include <algorithm>
#include <cmath>

#include "engine/base/lowercase.h"
#include "engine/base/number_text.h"
#include "engine/options/turn_direction.h"

namespace qel::engine {
namespace {

// Takes the placement options from text to plug-in parameters in three steps that must run in
// order. AddPlacementOptions lets the parser store raw texts in placement.given,
// CheckPlacementOptions turns them into numbers and refuses bad values or combinations, and
// PushPlacementParameters resolves percentages against one page's size and pushes the result onto
// the Lua stack. The check stops at the first refusal, so the values set before it remain in
// placement. The last step can be repeated for each page, as it leaves placement unchanged.
constexpr const char* kGravities[] = {"center", "north",     "northeast", "east",     "southeast",
                                      "south",  "southwest", "west",      "northwest"};
// The bound for lengths in pixels. It is applied when a value is read and again when a percentage
// is resolved, since up to 1000% of a large page could pass it.
constexpr double kLargest = 1e7;

// "12" (pixels) or "2.5%"; never negative.
std::optional<PageLength> Length(std::string text) {
  // A percentage stays as written, so "2.5%" is kept as 2.5 with percent set, because the page
  // length it refers to is known only later. PageLength::In does the division by 100.
  PageLength length;
  if (!text.empty() && text.back() == '%') {
    length.percent = true;
    text.pop_back();
  }
  const auto value = ParseReal(text);
  if (!value || *value < 0 || *value > (length.percent ? 1000.0 : kLargest)) return std::nullopt;
  length.value = *value;
  return length;
}

// "N%" with N above 0 and at most 100, as a share from 0 to 1.
std::optional<double> Share(std::string text) {
  // Unlike Length, this requires the '%' and returns a fraction: "80%" gives 0.8. Zero is refused,
  // which lets a share of 0 mean "not given" in PlacementOptions.
  if (text.empty() || text.back() != '%') return std::nullopt;
  text.pop_back();
  const auto value = ParseReal(text);
  if (!value || !(*value > 0) || *value > 100) return std::nullopt;
  return *value / 100.0;
}

// Exactly one comma is accepted. first and second are written only on success, so a failed call
// leaves them free for SplitSigned.
bool Split(const std::string& text, std::string& first, std::string& second) {
  const auto comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
  first = text.substr(0, comma);
  second = text.substr(comma + 1);
  return true;
}

// "+X+Y", "-X+Y", ...: two numbers, each with its sign.
bool SplitSigned(const std::string& text, std::string& first, std::string& second) {
  // Four characters is the shortest form, as in "+1+2". In "+15-5" the second sign is at index 3,
  // which gives "15" and "-5": a plus is dropped and a minus is kept.
  if (text.size() < 4 || (text[0] != '+' && text[0] != '-')) return false;
  const auto sign = text.find_first_of("+-", 1);
  if (sign == std::string::npos || text.find_first_of("+-", sign + 1) != std::string::npos) return false;
  // A sign after an 'e' belongs to an exponent, so "+1e-5" is one number and not a pair.
  if (text[sign - 1] == 'e' || text[sign - 1] == 'E') return false;
  first = text.substr(text[0] == '+' ? 1 : 0, sign - (text[0] == '+' ? 1 : 0));
  second = text.substr(text[sign] == '+' ? sign + 1 : sign);
  // Refuses a second half without digits: "+15+" leaves an empty text and "+15-" leaves only the
  // minus.
  return !first.empty() && second.size() > (second[0] == '-' ? 1u : 0u);
}

// Returns false in every case, so that a check can set its message and return in one statement.
bool Refuse(std::string& message, const std::string& text) {
  message = text;
  return false;
}

}  // namespace

void AddPlacementOptions(CLI::App& app, PlacementOptions& placement, const char* group) {
  // CLI11 keeps references to these variables and writes to them while parsing, so placement must
  // stay alive and at the same address until the parse is over. No value is checked here; a text
  // left empty later means that the option was not given.
  PlacementOptions::Given& given = placement.given;
  app.add_option("--gravity", given.gravity,
                 "where the mark goes: center (default), north, northeast, east, southeast, south, southwest, west or "
                 "northwest (also centre, north-east, north_east, ...); the text's ink box (or the image) is put there, at any angle. e.g. --gravity southeast")
      ->type_name("WHERE")->group(group);
  app.add_option("--margin", given.margin,
                 "distance from the edges --gravity names: pixels, or % of the page's shorter side. e.g. --margin 3%")
      ->type_name("M")->group(group);
  app.add_option("--offset", given.offset, "move the mark by X,Y pixels (right and down), or +X+Y as in a geometry. e.g. --offset -20,10 or --offset +15-5")
      ->type_name("X,Y|+X+Y")->group(group);
  app.add_option("--fit", given.fit,
                 "fit the text's ink box, at its angle, to N% of the page's width (not with --size). e.g. --fit 80%")
      ->type_name("N%")->group(group);
  app.add_option("--image-scale", given.imageScale,
                 "scale the image: a factor (0.5), or N% of the page's width (30%), with a high-quality filter")
      ->type_name("F|N%")->group(group);
  app.add_flag("--tile", placement.tile, "repeat the mark over the whole page, the pattern turned by --angle")->group(group);
  app.add_option("--tile-gap", given.tileGap,
                 "space between copies X,Y: pixels, or % of the page's width and height (default 0,0). e.g. --tile-gap 5%,8%")
      ->type_name("X,Y")->group(group);
  app.add_flag("--tile-stagger", placement.stagger, "shift every other row of copies by half a step")->group(group);
  app.add_option("--image-angle", given.imageAngle,
                 "turn the image about its centre by degrees, -360 to 360, rounded to a whole degree, counter-clockwise (default: --angle; 0 "
                 "keeps it upright), with a high-quality filter; --gravity and --image-scale go by its turned box")
      ->type_name("DEGREES")->group(group);
  // The options for the look of the text store their raw values in the legibility part, which
  // CheckLegibilityOptions reads.
  LegibilityOptions::Given& legible = placement.legibility.given;
  app.add_option("--stroke", legible.stroke,
                 "an outline W pixels wide around the glyphs, in COLOUR (default black), under the text at its opacity. "
                 "e.g. --stroke 2,black")
      ->type_name("W[,COLOUR]")->group(group);
  app.add_option("--shadow", legible.shadow,
                 "a drop shadow X,Y pixels away (right and down), blurred by BLUR pixels, in COLOUR (default black), "
                 "under the text at its opacity. e.g. --shadow 3,3,4 or --shadow 2,2,#303030")
      ->type_name("X,Y[,BLUR][,COLOUR]")->group(group);
  app.add_option("--align", legible.align, "line up the lines of a text of several lines: left, center or right. "
                 "e.g. --align center")
      ->type_name("left|center|right")->group(group);
  app.add_option("--line-spacing", legible.lineSpacing,
                 "distance between the lines' baselines as a factor of the font's line height (default 1). "
                 "e.g. --line-spacing 1.4")
      ->type_name("F")->group(group);
}

bool CheckPlacementOptions(const std::string& sizeText, int textAngle, PlacementOptions& placement,
                           std::string& message) {
  const PlacementOptions::Given& given = placement.given;
  // The image follows the text's angle unless it has its own. What counts is whether a text was
  // given, not its value, so --image-angle 0 keeps the image upright beside a turned text.
  placement.imageAngle = textAngle;
  if (!given.imageAngle.empty()) {
    const auto angle = ParseReal(given.imageAngle);
    if (!angle || *angle < -360 || *angle > 360)
      return Refuse(message, "--image-angle: '" + given.imageAngle + "' is not degrees from -360 to 360 (e.g. --image-angle 15)");
    // lround takes halves away from zero: 14.5 becomes 15 and -14.5 becomes -15.
    placement.imageAngle = static_cast<int>(std::lround(*angle));
  }
  if (!given.gravity.empty()) {
    // "centre", "north-east" and "north_east" are the same places.
    std::string lower;
    // Case and separators go first, so "North-East" becomes "northeast" before it is compared with
    // the list.
    for (char c : Lowercase(given.gravity))
      if (c != '-' && c != '_') lower += c;
    if (lower == "centre") lower = "center";
    if (std::find_if(std::begin(kGravities), std::end(kGravities), [&](const char* g) { return lower == g; }) ==
        std::end(kGravities))
      return Refuse(message, "--gravity: '" + given.gravity +
                                 "' is not one of center, north, northeast, east, southeast, south, southwest, west, "
                                 "northwest (e.g. --gravity southeast)");
    // Stores the normalised name, so PushPlacementParameters passes on one of the names in
    // kGravities whatever spelling was given.
    placement.gravity = lower;
  }
  if (!given.margin.empty()) {
    placement.margin = Length(given.margin);
    if (!placement.margin)
      return Refuse(message, "--margin: '" + given.margin + "' is not pixels or a percentage (e.g. --margin 20 or --margin 3%)");
  }
  if (!given.offset.empty()) {
    std::string x, y;
    // The comma form is tried first: "-20,10" splits there, while "-20+10" has no comma and falls
    // to SplitSigned. y is read only once x has proved to be a number.
    const auto ox = (Split(given.offset, x, y) || SplitSigned(given.offset, x, y)) ? ParseReal(x) : std::nullopt;
    const auto oy = ox ? ParseReal(y) : std::nullopt;
    if (!ox || !oy || std::fabs(*ox) > kLargest || std::fabs(*oy) > kLargest)
      return Refuse(message, "--offset: '" + given.offset + "' is not X,Y or +X+Y in pixels (e.g. --offset -20,10 or --offset -20+10)");
    placement.offsetX = *ox;
    placement.offsetY = *oy;
  }
  // Only a relative size is handled here. A size without '%' is left alone and sizeShare stays 0.
  if (!sizeText.empty() && sizeText.back() == '%') {
    const auto share = Share(sizeText);
    if (!share) return Refuse(message, "--size: '" + sizeText + "' is not a share above 0% and at most 100% (e.g. --size 4%)");
    placement.sizeShare = *share;
  }
  if (!given.fit.empty()) {
    const auto share = Share(given.fit);
    if (!share) return Refuse(message, "--fit: '" + given.fit + "' is not a share above 0% and at most 100% (e.g. --fit 80%)");
    // Any --size conflicts, whether in points or in percent. This comes after the check of the
    // form, so a malformed --fit is reported as such first.
    if (!sizeText.empty())
      return Refuse(message, "--fit and --size cannot be combined: the text is fitted, or sized (e.g. --fit 80% alone)");
    placement.fitShare = *share;
  }
  if (!given.imageScale.empty()) {
    // The two forms fill different fields, and only one of them is set: "30%" gives
    // imageWidthShare 0.3, "0.5" gives imageFactor 0.5.
    if (given.imageScale.back() == '%') {
      const auto share = Share(given.imageScale);
      if (!share)
        return Refuse(message, "--image-scale: '" + given.imageScale + "' is not a share above 0% and at most 100% of the page's width (e.g. --image-scale 30%)");
      placement.imageWidthShare = *share;
    } else {
      const auto factor = ParseReal(given.imageScale);
      if (!factor || !(*factor > 0) || *factor > 100)
        return Refuse(message, "--image-scale: '" + given.imageScale + "' is not a factor above 0 and at most 100, or N% of the page's width (e.g. --image-scale 0.5)");
      placement.imageFactor = *factor;
    }
  }
  if (!given.tileGap.empty()) {
    std::string x, y;
    // Each half has its own unit, so "5%,30" is a valid gap. gy is tried only when gx was read.
    const auto gx = Split(given.tileGap, x, y) ? Length(x) : std::nullopt;
    const auto gy = gx ? Length(y) : std::nullopt;
    if (!gx || !gy)
      return Refuse(message, "--tile-gap: '" + given.tileGap + "' is not X,Y in pixels or percentages (e.g. --tile-gap 40,30 or --tile-gap 5%,8%)");
    // A gap or a stagger without --tile would have no effect, as both are pushed only for a tiled
    // mark; it is refused instead of being dropped silently.
    if (!placement.tile) return Refuse(message, "--tile-gap needs --tile (e.g. --tile --tile-gap 40,30)");
    placement.gapX = *gx;
    placement.gapY = *gy;
  }
  if (placement.stagger && !placement.tile) return Refuse(message, "--tile-stagger needs --tile (e.g. --tile --tile-stagger)");
  if (!CheckLegibilityOptions(placement.legibility, message)) return false;
  // Tiling excludes the options that choose a place on the page, but --offset is still allowed.
  // When both were given, the message names --gravity.
  if (placement.tile && (!given.gravity.empty() || !given.margin.empty()))
    return Refuse(message, std::string(!given.gravity.empty() ? "--gravity" : "--margin") +
                               " cannot be combined with --tile: the copies cover the whole page (e.g. --tile --tile-gap 40,30)");
  return true;
}

int PushPlacementParameters(lua_State* L, const PlacementOptions& placement, double width, double height,
                            void (*pushNumber)(lua_State*, const char*, lua_Number),
                            void (*pushString)(lua_State*, const char*, const char*)) {
  // The starting height of the stack, from which the number of pushed tables is worked out at the
  // end. Each call of pushNumber or pushString must therefore leave exactly one table.
  const int top = lua_gettop(L);
  const double shorter = std::min(width, height);
  if (!placement.gravity.empty()) pushString(L, "GR", placement.gravity.c_str());
  // A margin of 3% on a page of 600 x 800 is 18, taken from the shorter side. A margin given as 0
  // is still pushed, since the optional tells it apart from no margin.
  if (placement.margin) pushNumber(L, "MG", std::min(placement.margin->In(shorter), kLargest));
  if (placement.offsetX != 0) pushNumber(L, "OX", placement.offsetX);
  if (placement.offsetY != 0) pushNumber(L, "OY", placement.offsetY);
  // Zero marks these values as not given; the checks refuse a zero share or factor, so no given
  // value is lost.
  if (placement.sizeShare > 0) pushNumber(L, "SP", placement.sizeShare);
  if (placement.fitShare > 0) pushNumber(L, "FW", placement.fitShare);
  if (placement.imageFactor > 0) pushNumber(L, "IS", placement.imageFactor);
  if (placement.imageWidthShare > 0) pushNumber(L, "IW", placement.imageWidthShare);
  // 360 and -360 are full turns and are left out like 0.
  if (placement.imageAngle % 360 != 0) pushNumber(L, "IA", PluginDegrees(placement.imageAngle));
  if (placement.tile) {
    pushNumber(L, "TL", 1);
    // The gaps go by different sides: "5%,8%" on a page of 600 x 800 gives 30 across and 64 down.
    if (placement.gapX.value > 0) pushNumber(L, "TX", std::min(placement.gapX.In(width), kLargest));
    if (placement.gapY.value > 0) pushNumber(L, "TY", std::min(placement.gapY.In(height), kLargest));
    if (placement.stagger) pushNumber(L, "TS", 1);
  }
  PushLegibilityParameters(L, placement.legibility, pushNumber, pushString);
  // Taking the difference also counts what PushLegibilityParameters added.
  return lua_gettop(L) - top;
}

}  // namespace qel::engine

// ParseColour: hexadecimal forms and the CSS Color Module's named colours.
#include "engine/options/colour_names.h"
#include "engine/base/lowercase.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/number_text.h"

namespace qel::engine {
namespace {

// One row of the lookup table, with the colour packed as 0xRRGGBB. Names must be lower case,
// because ParseColour lowers the text before it searches; a new row must also keep the byte order
// of the names, or the search can miss it.
struct NamedColour {
  const char* name;
  std::uint32_t rgb;
};

// Sorted by name for binary search.
constexpr NamedColour kNamedColours[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520},
    {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899}, {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00}, {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF},
    {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370DB}, {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD}, {"navy", 0x000080},
    {"oldlace", 0xFDF5E6}, {"olive", 0x808000}, {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500},
    {"orangered", 0xFF4500}, {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB}, {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE}, {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD}, {"slategray", 0x708090},
    {"slategrey", 0x708090}, {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5}, {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};

// Reads exactly three or six hexadecimal digits, without the #, most significant first. The length
// check also keeps the value within 24 bits, so the shifts cannot overflow.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
  if (digits.size() != 6 && digits.size() != 3) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Letters of either case map to 10 to 15: both 'F' and 'f' give 'f' - 'a' + 10 = 15.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (digits.size() == 3) {
    // #RGB stands for #RRGGBB.
    const std::uint32_t r = (value >> 8) & 0xF, g = (value >> 4) & 0xF, b = value & 0xF;
    // Multiplying a digit by 0x11 doubles it: "f80" is read as 0xF80, split into 15, 8 and 0, and
    // becomes 0xFF8800.
    value = (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
  }
  return value;
}

// Drops spaces and tabs wherever they stand, so "rgb(1, 2, 3)" reaches the parser as "rgb(1,2,3)".
std::string WithoutSpaces(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (c != ' ' && c != '\t') kept += c;
  return kept;
}

// "128", "50%" -> 0 to 1, or nothing; percent says whether it ended in %.
std::optional<double> Component(std::string text, double whole) {
  // The % sign changes the scale: "50%" is divided by 100 and gives 0.5, while "128" with a whole
  // of 255 gives about 0.502. A lone "%" leaves empty text, which is no number.
  const bool percent = !text.empty() && text.back() == '%';
  if (percent) text.pop_back();
  const auto value = ParseReal(text);
  // Values outside the range are refused, not clamped: "256" fails against 255 and "101%" against
  // 100.
  if (!value || *value < 0 || *value > (percent ? 100 : whole)) return std::nullopt;
  return *value / (percent ? 100 : whole);
}

// "rgb(R,G,B)" or "rgba(R,G,B,A)".
std::optional<ColourWithAlpha> ParseFunctional(const std::string& text) {
  // A search that may only match at position 0 is a prefix test. One of the two prefixes must
  // match, so the text is not empty when its last character is examined below.
  const bool withAlpha = text.rfind("rgba(", 0) == 0;
  if (!withAlpha && text.rfind("rgb(", 0) != 0) return std::nullopt;
  if (text.back() != ')') return std::nullopt;
  const std::size_t open = text.find('(');
  std::vector<std::string> parts;
  // The length leaves out the name, the opening bracket and the closing one: "rgb(1,2,3)" has 10
  // characters with the bracket at 3, so 5 are taken from position 4, giving "1,2,3".
  std::string inner = text.substr(open + 1, text.size() - open - 2);
  for (std::size_t at = 0;;) {
    const std::size_t comma = inner.find(',', at);
    // Empty parts are kept, so "rgb(1,,3)" still counts three parts and is then refused by
    // Component, and a trailing comma adds a part that makes the count wrong.
    parts.push_back(inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The name fixes the count: rgb with an alpha, or rgba without one, is not a colour.
  if (parts.size() != (withAlpha ? 4u : 3u)) return std::nullopt;
  ColourWithAlpha colour;
  for (int i = 0; i < 3; ++i) {
    const auto share = Component(parts[i], 255);
    if (!share) return std::nullopt;
    // Each component is shifted in below the earlier ones, so red ends in the top byte. Rounding
    // goes to the nearest whole, halves upwards: 50% is 127.5 and becomes 128, so "rgb(50%,0,0)"
    // gives 0x800000.
    colour.rgb = colour.rgb << 8 | static_cast<std::uint32_t>(std::lround(*share * 255));
  }
  if (withAlpha) {
    const auto alpha = Component(parts[3], 1);
    if (!alpha) return std::nullopt;
    colour.alpha = *alpha;
  }
  return colour;
}

}  // namespace

// Tries the forms that carry an alpha first, told apart by length and prefix, and leaves the rest
// to ParseColour with an alpha of 1. Spaces and case are evened out in a copy, while the given
// text is kept for that last step.
std::optional<ColourWithAlpha> ParseColourWithAlpha(std::string_view given) {
  const std::string text = Lowercase(WithoutSpaces(given));
  if (text.size() == 9 && text.front() == '#') {
    const auto rgb = ParseHex(std::string_view(text).substr(1, 6));
    // Padding the two alpha digits to six makes them a length ParseHex accepts without changing
    // their value: "#ff000080" yields "000080", which is 128, and an alpha of 128/255, about
    // 0.502.
    const auto alpha = ParseHex("0000" + text.substr(7, 2));
    if (!rgb || !alpha) return std::nullopt;
    return ColourWithAlpha{*rgb, *alpha / 255.0};
  }
  if (text.size() == 5 && text.front() == '#') {
    const auto rgb = ParseHex(std::string_view(text).substr(1, 3));
    // Six digits again, because three would be taken as the short form and doubled. The single
    // digit runs to 15, hence the divisor: the 8 of "#f008" gives 8/15, about 0.533.
    const auto alpha = ParseHex("00000" + text.substr(4, 1));
    if (!rgb || !alpha) return std::nullopt;
    return ColourWithAlpha{*rgb, *alpha / 15.0};
  }
  // No colour name starts with "rgb" and r is no hexadecimal digit, so a failure in
  // ParseFunctional is final.
  if (text.rfind("rgb", 0) == 0) return ParseFunctional(text);
  // ParseColour gets the text as given, spaces included, so "dark blue" is not read as "darkblue".
  const auto rgb = ParseColour(given);
  if (!rgb) return std::nullopt;
  return ColourWithAlpha{*rgb, 1};
}

std::optional<std::uint32_t> ParseColour(std::string_view text) {
  // Must come before front(), which is undefined on empty text.
  if (text.empty()) return std::nullopt;
  if (text.front() == '#') return ParseHex(text.substr(1));
  // Six characters may be bare digits or a name such as "orange", so failed digits fall through to
  // the table. No six-letter name there is made of hexadecimal digits alone. Three bare digits are
  // not tried: "fff" needs its #.
  if (text.size() == 6) {
    if (auto hex = ParseHex(text)) return hex;
  }
  const std::string lower = Lowercase(std::string(text));
  const auto* end = std::end(kNamedColours);
  // Finds the first entry whose name is not less than the text. That may be a different name, or
  // the end of the table, so the match is confirmed afterwards: "blu" lands on "blue" and is
  // refused.
  const auto* found = std::lower_bound(std::begin(kNamedColours), end, lower,
                                       [](const NamedColour& entry, const std::string& name) { return name > entry.name; });
  if (found != end && lower == found->name) return found->rgb;
  return std::nullopt;
}

}  // namespace qel::engine

// Reading and checking the legibility keys "SK", "SC", "HX", "HY", "HB", "HC", "TA" and "LS".
#include "plugin/ReadLegibilityArgs.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "host/win/kernel.h"
#include "plugin/OptionalKeyValues.h"

namespace {

// The widest outline and the largest blur, in pixels, and the farthest shadow.
constexpr double kLargestStroke = 1000;
// These limits are also written out in the requirement texts passed to KeyNumber, so change both
// together.
constexpr double kLargestBlur = 1000;
constexpr double kLargestShadowOffset = 100000;
constexpr double kLargestLineSpacing = 100;


// A colour 0xRRGGBB: a whole number from 0 to 0xFFFFFF.
int Colour(lua_State* L, int argumentNumber, const char* key) {
  constexpr const char* kColour = "a colour 0xRRGGBB (a whole number from 0 to 16777215)";
  const double value = KeyNumber(L, argumentNumber, key, 0, 0xFFFFFF, false, kColour);
  // KeyNumber has checked the range but lets 255.5 through; after this test the cast to int is
  // exact.
  if (std::trunc(value) != value) RaiseKeyError(L, argumentNumber, key, kColour);
  return static_cast<int>(value);
}

// Default stands for "no such name" here, which the "TA" case turns into an argument error, so a
// script cannot ask for it by name.
TextAlignment AlignmentNamed(const char* name) {
  if (_stricmp(name, "left") == 0) return TextAlignment::Left;
  if (_stricmp(name, "center") == 0) return TextAlignment::Center;
  if (_stricmp(name, "right") == 0) return TextAlignment::Right;
  return TextAlignment::Default;
}

}  // namespace

// False means that the name is none of these keys, and nothing has been read or changed. The value
// is expected on top of the stack and is left there.
bool ReadLegibilityValue(lua_State* L, int argumentNumber, const char* name, bool hasValue,
                         WatermarkLegibility& legibility) {
  static constexpr const char* kKeys[] = {"SK", "SC", "HX", "HY", "HB", "HC", "TA", "LS"};
  // The index found here selects the case below, so the order of kKeys and the case numbers must
  // stay in step.
  const int key = FindKey(L, argumentNumber, name, hasValue, kKeys, std::size(kKeys));
  if (key < 0) return false;
  const char* keyName = kKeys[key];
  constexpr const char* kOffset = "a number of pixels from -100000 to 100000";
  switch (key) {
    // Zero is refused because a strokeWidth of 0 already means that there is no outline.
    case 0:
      legibility.strokeWidth =
          KeyNumber(L, argumentNumber, keyName, 0, kLargestStroke, true, "a number of pixels above 0 and at most 1000");
      break;
    // Sets the colour alone: without "SK" the width stays 0 and no outline is drawn.
    case 1: legibility.strokeColour = Colour(L, argumentNumber, keyName); break;
    case 2:
      legibility.shadowX = KeyNumber(L, argumentNumber, keyName, -kLargestShadowOffset, kLargestShadowOffset, false, kOffset);
      // Any shadow key turns the shadow on, even with a value of 0; the shadow fields not given
      // keep their defaults.
      legibility.shadow = true;
      break;
    case 3:
      legibility.shadowY = KeyNumber(L, argumentNumber, keyName, -kLargestShadowOffset, kLargestShadowOffset, false, kOffset);
      legibility.shadow = true;
      break;
    case 4:
      legibility.shadowBlur = KeyNumber(L, argumentNumber, keyName, 0, kLargestBlur, false, "a number of pixels from 0 to 1000");
      legibility.shadow = true;
      break;
    case 5:
      legibility.shadowColour = Colour(L, argumentNumber, keyName);
      legibility.shadow = true;
      break;
    case 6: {
      // The type is tested first, so a number goes straight to the error instead of being
      // converted to a string.
      const TextAlignment alignment =
          lua_type(L, -1) == LUA_TSTRING ? AlignmentNamed(lua_tostring(L, -1)) : TextAlignment::Default;
      if (alignment == TextAlignment::Default) RaiseKeyError(L, argumentNumber, keyName, "left, center or right");
      legibility.alignment = alignment;
      break;
    }
    // As with "SK", 0 is refused, since in the field it stands for the font's own spacing.
    case 7:
      legibility.lineSpacing =
          KeyNumber(L, argumentNumber, keyName, 0, kLargestLineSpacing, true, "a factor above 0 and at most 100");
      break;
  }
  return true;
}

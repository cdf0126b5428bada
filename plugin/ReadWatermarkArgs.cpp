// The reading loop of Watermark: each table's first entry is the name, its second the value. Every
// value is checked for its type and its range; a value that fails raises the Lua argument error,
// which names the argument, the parameter and what it must be.
#include "plugin/ReadWatermarkArgs.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

#include "host/win/kernel.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"
#include "plugin/ReadLegibilityArgs.h"
#include "plugin/ReadPlacementArgs.h"

namespace {

// The largest text size, in points, that a script may ask for.
constexpr double kLargestSize = 10000;

// What the whole-number keys take. A fraction is cut toward zero, as the integer read of a Lua
// number does, before the range is checked.
constexpr const char* kSizeRequirement = "a number of points from 1 to 10000 (a fraction is cut to whole points)";
constexpr const char* kStyleRequirement = "0, 1, 2 or 3 (regular, bold, italic, both; a fraction is cut toward zero)";
constexpr const char* kAngleModeRequirement = "0, 1 or 2 (not turned, 90 degrees, AV; a fraction is cut toward zero)";
constexpr const char* kAngleRequirement =
    "a number of degrees from -2147483647 to 2147483647 (a fraction is cut to whole degrees)";

// Where the table being read sits: its stack slot and its argument number.
struct Argument {
  int slot;
  int number;
};

// What a value that the script gave is, for a message: its number, or the name of its type.
const char* Described(lua_State* L) {
  if (lua_type(L, -1) != LUA_TNUMBER) return luaL_typename(L, -1);
  const lua_Number value = lua_tonumber(L, -1);
  return std::isnan(value) ? "NaN" : lua_pushfstring(L, "%f", value);
}

// Raises "bad argument #N to 'Watermark' (KEY must be REQUIREMENT, got VALUE)" for the value on top.
[[noreturn]] void RaiseBadValue(lua_State* L, Argument argument, const char* key, const char* requirement) {
  const char* got = Described(L);
  luaL_error(L, "bad argument #%d to 'Watermark' (%s must be %s, got %s)", argument.number, key, requirement, got);
  std::abort();  // luaL_error does not return
}

// Stores a string up to its first zero byte; false when memory runs out.
bool Store(std::string& field, const char* value) noexcept {
  try {
    field.assign(value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void StoreString(lua_State* L, Argument argument, const char* key, std::string& field) {
  if (!lua_isstring(L, -1)) RaiseBadValue(L, argument, key, "a string");
  if (!Store(field, lua_tostring(L, -1))) luaL_error(L, "Watermark: not enough memory");
}

// A number, truncated toward zero, from lowest to highest; raises for anything else (also NaN and
// the infinities), so that no value wraps on its way into 32 bits.
double CheckWhole(lua_State* L, Argument argument, const char* key, double lowest, double highest,
                  const char* requirement) {
  if (!lua_isnumber(L, -1)) RaiseBadValue(L, argument, key, requirement);
  const double value = std::trunc(lua_tonumber(L, -1));
  if (!(value >= lowest && value <= highest)) RaiseBadValue(L, argument, key, requirement);
  return value;
}

int CheckInt(lua_State* L, Argument argument, const char* key, double lowest, double highest,
             const char* requirement) {
  return static_cast<int>(CheckWhole(L, argument, key, lowest, highest, requirement));
}

double CheckAlpha(lua_State* L, Argument argument) {
  constexpr const char* kRequirement = "a number from 0 to 1";
  if (!lua_isnumber(L, -1)) RaiseBadValue(L, argument, "AL", kRequirement);
  const double alpha = lua_tonumber(L, -1);
  if (!(alpha >= 0.0 && alpha <= 1.0)) RaiseBadValue(L, argument, "AL", kRequirement);
  return alpha;
}

// The bits of a colour: any 32-bit pattern, given signed or unsigned; bits 24 to 31 are unused.
int CheckColour(lua_State* L, Argument argument) {
  const double value = CheckWhole(L, argument, "NC", -2147483648.0, 4294967295.0, "a colour 0xRRGGBB");
  return static_cast<int>(static_cast<unsigned int>(static_cast<long long>(value) & 0xFFFFFFFF));
}

// The block of a WI or IM value, which must be an LBitmap.
LBitmap* CheckBitmapValue(lua_State* L, Argument argument, const char* key) {
  if (lua_type(L, -1) != LUA_TUSERDATA || !lua_getmetatable(L, -1)) RaiseBadValue(L, argument, key, "an LBitmap");
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
  const bool isBitmap = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  if (!isBitmap) RaiseBadValue(L, argument, key, "an LBitmap");
  return static_cast<LBitmap*>(lua_touserdata(L, -1));
}

// A BP value: a table of three whole numbers {top, page width, page height}, top from 0 and the
// sizes from 1, none past the 32-bit int range.
PageBand CheckPageBand(lua_State* L, Argument argument) {
  constexpr const char* kRequirement = "a table {top, page width, page height} of whole numbers (top from 0, sizes from 1)";
  if (!lua_istable(L, -1)) RaiseBadValue(L, argument, "BP", kRequirement);
  double values[3] = {};
  for (int i = 0; i < 3; ++i) {
    lua_rawgeti(L, -1, i + 1);
    const bool whole = lua_type(L, -1) == LUA_TNUMBER && std::trunc(lua_tonumber(L, -1)) == lua_tonumber(L, -1);
    values[i] = whole ? lua_tonumber(L, -1) : -1;
    lua_pop(L, 1);
    const double lowest = i == 0 ? 0 : 1;
    if (!(values[i] >= lowest && values[i] <= 2147483647.0)) {
      luaL_error(L, "bad argument #%d to 'Watermark' (BP must be %s; its entry %d is not)", argument.number,
                 kRequirement, i + 1);
    }
  }
  PageBand band;
  band.given = true;
  band.top = static_cast<unsigned int>(values[0]);
  band.width = static_cast<unsigned int>(values[1]);
  band.height = static_cast<unsigned int>(values[2]);
  band.argument = argument.number;
  return band;
}

// Keeps the LBitmap value at the top of the stack in its anchor slot until the call ends.
void Anchor(lua_State* L, int slot) {
  lua_pushvalue(L, -1);
  lua_replace(L, slot);
}

}  // namespace

ReadOutcome ReadWatermarkArgs(lua_State* L, BitmapAnchors anchors, WatermarkArgs& args, std::string& name) {
  const int lowest = (anchors.watermarkImage > anchors.sourceImage ? anchors.watermarkImage : anchors.sourceImage) + 1;
  while (lua_gettop(L) >= lowest && lua_type(L, -1) == LUA_TTABLE) {
    const Argument argument{lua_gettop(L), lua_gettop(L) - lowest + 1};
    lua_pushnil(L);
    if (lua_next(L, argument.slot) == 0) {
      luaL_error(L, "bad argument #%d to 'Watermark' (a parameter table holds a name and a value; it is empty)",
                 argument.number);
    }
    if (!lua_isstring(L, -1)) RaiseBadValue(L, argument, "the parameter name", "a string");
    if (!Store(name, lua_tostring(L, -1))) luaL_error(L, "Watermark: not enough memory");
    lua_settop(L, -2);
    const bool hasValue = lua_next(L, argument.slot) != 0;

    for (int key = 0; key < static_cast<int>(std::size(kWatermarkKeys)); ++key) {
      if (_stricmp(name.c_str(), kWatermarkKeys[key]) != 0) continue;
      const char* keyName = kWatermarkKeys[key];
      if (!hasValue) luaL_error(L, "bad argument #%d to 'Watermark' (%s has no value)", argument.number, keyName);
      switch (key) {
        case 0: StoreString(L, argument, keyName, args.text); break;
        case 1: StoreString(L, argument, keyName, args.faceName); break;
        case 2: args.size = CheckInt(L, argument, keyName, 1, kLargestSize, kSizeRequirement); break;
        case 3: args.colour = CheckColour(L, argument); break;
        case 4: args.alpha = CheckAlpha(L, argument); break;
        case 5: args.style = CheckInt(L, argument, keyName, 0, 3, kStyleRequirement); break;
        case 6: args.angleMode = CheckInt(L, argument, keyName, 0, 2, kAngleModeRequirement); break;
        case 7: args.angle = CheckInt(L, argument, keyName, -2147483647.0, 2147483647.0, kAngleRequirement); break;
        case 8: StoreString(L, argument, keyName, args.imageFile); break;
        case 9: StoreString(L, argument, keyName, args.ofValue); break;
        case 10: {
          LBitmap* block = CheckBitmapValue(L, argument, keyName);
          if (block == nullptr) {
            ReportError("##err_argumrnt_not_LBitmap##");
          } else {
            Anchor(L, anchors.watermarkImage);
            args.watermarkImage = block->bitmap;
          }
          break;
        }
        case 11: {
          LBitmap* block = CheckBitmapValue(L, argument, keyName);
          if (block == nullptr) {
            ReportError("##err_argumrnt_not_LBitmap##");
            name.clear();
            return ReadOutcome::SourceNotLBitmap;
          }
          if (block->bitmap == nullptr || block->bitmap->format != Bgr24) {
            name.clear();
            return ReadOutcome::SourceUnusable;
          }
          Anchor(L, anchors.sourceImage);
          args.sourceImage = block->bitmap;
          break;
        }
        case 12: args.pageBand = CheckPageBand(L, argument); break;
      }
    }

    ReadPlacementValue(L, argument.number, name.c_str(), hasValue, args.placement);
    ReadLegibilityValue(L, argument.number, name.c_str(), hasValue, args.legibility);

    // The table and whatever the reading left above it go, so the argument below comes to the top.
    lua_settop(L, argument.slot - 1);
    name.clear();
  }
  CheckPlacementCombination(L, args.placement);
  return ReadOutcome::Read;
}

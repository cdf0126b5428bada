// Reading and checking the placement keys "GR", "MG", "OX", "OY", "SP", "FW", "IS", "IW", "TL",
// "TX", "TY", "TS" and "IA".
#include "plugin/ReadPlacementArgs.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "host/win/kernel.h"
#include "plugin/OptionalKeyValues.h"

namespace {

// The largest distance in pixels that a margin, an offset or a gap may be.
constexpr double kLargestDistance = 1e7;


// A switch: true, false, 0 or 1 (a fraction between them is neither).
bool Flag(lua_State* L, int argumentNumber, const char* key) {
  constexpr const char* kFlag = "0, 1, true or false";
  // A boolean is answered here because KeyNumber takes only numbers; with true, the script gets
  // the same result as with 1.
  if (lua_type(L, -1) == LUA_TBOOLEAN) return lua_toboolean(L, -1) != 0;
  const double value = KeyNumber(L, argumentNumber, key, 0, 1, false, kFlag);
  // The range check alone would let 0.5 through, so the two whole values are tested for exactly.
  if (value != 0 && value != 1) RaiseKeyError(L, argumentNumber, key, kFlag);
  return value != 0;
}

}  // namespace

// Scans the table for a match without regard to case. Default has no entry, so the word "default"
// gives the same result as a misspelt name.
Gravity GravityNamed(const char* name) {
  static constexpr struct {
    const char* name;
    Gravity gravity;
  } kNames[] = {{"center", Gravity::Center},       {"north", Gravity::North},         {"northeast", Gravity::NorthEast},
                {"east", Gravity::East},           {"southeast", Gravity::SouthEast}, {"south", Gravity::South},
                {"southwest", Gravity::SouthWest}, {"west", Gravity::West},           {"northwest", Gravity::NorthWest}};
  for (const auto& entry : kNames) {
    if (_stricmp(name, entry.name) == 0) return entry.gravity;
  }
  return Gravity::Default;
}

// FindKey turns the name into an index, and the switch stores the checked value in the field for
// that index. A key given again in a later table overwrites the earlier value.
bool ReadPlacementValue(lua_State* L, int argumentNumber, const char* name, bool hasValue,
                        WatermarkPlacement& placement) {
  // The order is tied to the case labels below: "IW" is entry 7 and so reaches case 7,
  // imageWidthShare. A new key goes at the end, or the labels after it must be renumbered.
  static constexpr const char* kKeys[] = {"GR", "MG", "OX", "OY", "SP", "FW", "IS", "IW", "TL", "TX", "TY", "TS", "IA"};
  const int key = FindKey(L, argumentNumber, name, hasValue, kKeys, std::size(kKeys));
  // Nothing has been written to placement at this point, so a name that belongs to another group
  // of keys leaves it as it was.
  if (key < 0) return false;
  const char* keyName = kKeys[key];
  constexpr const char* kDistance = "a number of pixels from 0 to 10000000";
  constexpr const char* kSignedDistance = "a number of pixels from -10000000 to 10000000";
  constexpr const char* kShare = "a share above 0 and at most 1";
  switch (key) {
    case 0: {
      // lua_type is used rather than lua_isstring, which also accepts numbers; a number here
      // becomes Default and is refused below.
      const Gravity gravity = lua_type(L, -1) == LUA_TSTRING ? GravityNamed(lua_tostring(L, -1)) : Gravity::Default;
      if (gravity == Gravity::Default)
        RaiseKeyError(L, argumentNumber, keyName, "center, north, northeast, east, southeast, south, southwest, west or northwest");
      placement.gravity = gravity;
      break;
    }
    case 1: placement.margin = KeyNumber(L, argumentNumber, keyName, 0, kLargestDistance, false, kDistance); break;
    case 2:
      placement.offsetX = KeyNumber(L, argumentNumber, keyName, -kLargestDistance, kLargestDistance, false, kSignedDistance);
      break;
    case 3:
      placement.offsetY = KeyNumber(L, argumentNumber, keyName, -kLargestDistance, kLargestDistance, false, kSignedDistance);
      break;
    // The lower bound is open because a sizeShare of 0 means that SP was not given; the same holds
    // for FW, IS and IW.
    case 4: placement.sizeShare = KeyNumber(L, argumentNumber, keyName, 0, 1, true, kShare); break;
    case 5: placement.fitShare = KeyNumber(L, argumentNumber, keyName, 0, 1, true, kShare); break;
    case 6: placement.imageScale = KeyNumber(L, argumentNumber, keyName, 0, 100, true, "a factor above 0 and at most 100"); break;
    case 7: placement.imageWidthShare = KeyNumber(L, argumentNumber, keyName, 0, 1, true, kShare); break;
    case 8: placement.tile = Flag(L, argumentNumber, keyName); break;
    case 9: placement.tileGapX = KeyNumber(L, argumentNumber, keyName, 0, kLargestDistance, false, kDistance); break;
    case 10: placement.tileGapY = KeyNumber(L, argumentNumber, keyName, 0, kLargestDistance, false, kDistance); break;
    case 11: placement.tileStagger = Flag(L, argumentNumber, keyName); break;
    case 12:
      placement.imageAngle = KeyNumber(L, argumentNumber, keyName, -360, 360, false, "a number of degrees from -360 to 360");
      break;
  }
  return true;
}

// Works on the finished record, so the order of the tables does not matter. Nonzero can stand for
// "given" because the reader refuses 0 for these four numbers.
void CheckPlacementCombination(lua_State* L, const WatermarkPlacement& placement) {
  if (placement.sizeShare != 0 && placement.fitShare != 0)
    luaL_error(L, "bad argument to 'Watermark' (SP and FW cannot both be given: the size is a share, or fitted)");
  if (placement.imageScale != 0 && placement.imageWidthShare != 0)
    luaL_error(L, "bad argument to 'Watermark' (IS and IW cannot both be given: the image has one scale)");
  // Only a tile that is switched on conflicts: TL of 0 together with GR passes.
  if (placement.tile && placement.gravity != Gravity::Default)
    luaL_error(L, "bad argument to 'Watermark' (TL and GR cannot both be given: tiles cover the whole page)");
}

// Fuzz target: the script function Watermark, called through lua_pcall on a fresh Lua state with
// parameter tables and argument kinds of every sort (numbers, NaN, huge values, strings, tables,
// bitmaps of many sizes and formats, nil, booleans, functions). A call may raise a Lua error or fail,
// but it never crashes, never changes the script's bitmaps, tells CallBack at most once, says ":OK"
// exactly when it returns the new 24-bit bitmap, draws with no size or opacity out of range, and
// leaves no spool file behind.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "fuzz/support/fuzz_checks.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/script_host.h"
#include "host/win/memory_budget.h"
#include "include/LBitmap.h"

namespace {

constexpr const char* kKeys[] = {"SW", "SF", "SZ", "NC", "AL", "FS", "AS", "AV", "WF", "OF", "WI", "IM",
                                 "GR", "MG", "OX", "OY", "SP", "FW", "IS", "IW", "TL", "TX", "TY", "TS", "IA",
                                 "SK", "SC", "HX", "HY", "HB", "HC", "TA", "LS"};

constexpr double kSpecialNumbers[] = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), 0.0, -0.0, -1, -5, 0.5, 1, 1.5, 2, 3, 12, 20, 45, 90, 255, 256, 1000,
    10000, 0xFFFFFF, 0x1FF0000, 2147483647.0, 2147483648.0, 4294967296.0 + 20, -2147483649.0,
    9007199254740993.0, 1e300, -1e300, 5e-324};

constexpr const char* kStrings[] = {
    "DRAFT", "Hello\nWorld", "\xe7\xb8\xa6\xe6\x9b\xb8\xe3\x81\x8d", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d",
    "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "a\xff" "b",
    "\xed\xa0\x80", "\xc0\x80", "\n\n\n", " ", "DejaVu Sans", "@DejaVu Sans", "WenQuanYi Micro Hei",
    "@WenQuanYi Micro Hei", "Lohit Devanagari", "Noto Color Emoji", "FreeSerif", "Tahoma", "@", "sw", "Im",
    QEL_SOURCE_DIR "/tests/support/fixtures/alpha_logo.png", QEL_SOURCE_DIR "/tests/support/fixtures/not_an_image.png",
    "missing.png", ".", "southeast", "North", "center", "middle", "left", "Right"};

constexpr int kMaxDepth = 2;

// What the reading of the call takes from one argument, as far as the range checks need it.
struct ArgumentSeen {
  bool table = false;
  bool plain = false;  // a sequence whose first two entries lua_next visits first, in order
  std::string name;    // the first entry in upper case, when it is a string
  bool number = false;
  double value = 0;    // the second entry, when it is a number
  bool text = false;   // the second entry is a number or a string not empty before its first zero
};

class CallBuilder {
 public:
  CallBuilder(fuzz::FuzzInput& input, fuzz::ScriptHost& host) : in_(input), host_(host), L_(host.state()) {}

  void PushBitmapValue() {
    static constexpr unsigned kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 16, 31, 32, 33, 64, 100, 255};
    const unsigned width = in_.Flag() ? in_.PickFrom(kSizes) : in_.Byte();
    const unsigned height = in_.Flag() ? in_.PickFrom(kSizes) : in_.Byte();
    const auto format = static_cast<ImageFormat>(in_.Pick(11));
    unsigned stride = 0;
    switch (in_.Pick(4)) {
      case 0: break;
      case 1: stride = width * 3; break;
      case 2: stride = (width * 3 + 3) / 4 * 4 + 4 * in_.Pick(4); break;
      case 3: stride = in_.Word16(); break;
    }
    static constexpr int kResolutions[] = {96, 72, 300, 0, -96, 1, 2400, 100000, 2147483647};
    const int resolution = in_.Flag() ? in_.PickFrom(kResolutions) : static_cast<int>(in_.Word32());
    host_.PushBitmap(fuzz::NewBitmap(width, height, stride, format, resolution, in_.Byte()));
  }

  // A page the module can draw on: 24-bit, small.
  void PushPage() {
    host_.PushBitmap(fuzz::NewBitmap(8 + in_.Pick(57), 8 + in_.Pick(41), 0, Bgr24, 96, in_.Byte()));
  }

  void PushString() {
    switch (in_.Pick(4)) {
      case 0: lua_pushstring(L_, in_.PickFrom(kStrings)); break;
      case 1: {
        const std::string bytes = in_.ShortBytes();
        lua_pushlstring(L_, bytes.data(), bytes.size());
        break;
      }
      case 2: {  // a long text: a piece repeated, up to 64 KiB
        const std::string piece = in_.Bytes(1 + in_.Pick(8));
        const std::size_t times = std::size_t{1} + in_.Word16() % (65536 / (piece.size() + 1));
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += piece;
        lua_pushlstring(L_, text.data(), text.size());
        break;
      }
      case 3: {
        const char* key = in_.PickFrom(kKeys);
        std::string name = key;
        if (in_.Flag()) name[0] = static_cast<char>(name[0] | 0x20);
        if (in_.Flag()) name[1] = static_cast<char>(name[1] | 0x20);
        lua_pushstring(L_, name.c_str());
        break;
      }
    }
  }

  void PushValue(int depth) {
    switch (in_.Pick(16)) {
      case 0: lua_pushinteger(L_, static_cast<std::int8_t>(in_.Byte())); break;
      case 1: lua_pushinteger(L_, static_cast<std::int32_t>(in_.Word32())); break;
      case 2:
      case 3: lua_pushnumber(L_, in_.PickFrom(kSpecialNumbers)); break;
      case 4: lua_pushnumber(L_, in_.RawDouble()); break;
      case 5:
      case 6: PushString(); break;
      case 7:
      case 8: PushBitmapValue(); break;
      case 9: host_.PushBitmap(nullptr); break;
      case 10: lua_newuserdata(L_, 16); break;  // a userdata of no type the module knows
      case 11: lua_pushnil(L_); break;
      case 12: lua_pushboolean(L_, in_.Flag()); break;
      case 13:
        if (in_.Flag()) {
          lua_getglobal(L_, "print");
        } else {
          luaL_loadstring(L_, "return 1");
        }
        break;
      case 14:
        if (depth < kMaxDepth) {
          PushTable(depth + 1);
        } else {
          lua_newtable(L_);
        }
        break;
      case 15: lua_pushlightuserdata(L_, &in_); break;
    }
  }

  // One argument of the call: mostly a parameter table, sometimes a table of another shape or a value
  // that is not a table at all.
  void PushTable(int depth) {
    const unsigned shape = in_.Pick(8);
    lua_newtable(L_);
    if (shape <= 4) {  // {name, value}
      if (shape <= 3) {
        PushString();
      } else {
        PushValue(depth);
      }
      lua_rawseti(L_, -2, 1);
      PushValue(depth);
      lua_rawseti(L_, -2, 2);
    } else if (shape == 5) {  // {name}
      PushString();
      lua_rawseti(L_, -2, 1);
    } else if (shape == 6) {  // {name, value, more...}
      const unsigned entries = in_.Pick(5);
      for (unsigned i = 1; i <= entries; ++i) {
        PushValue(depth);
        lua_rawseti(L_, -2, static_cast<int>(i));
      }
    } else {  // keys that are not a sequence
      PushValue(depth);
      lua_setfield(L_, -2, "name");
      PushValue(depth);
      lua_setfield(L_, -2, "value");
    }
  }

  void PushArgument() {
    if (in_.Pick(8) == 7) {
      PushValue(kMaxDepth);
    } else {
      PushTable(0);
    }
    Record();
  }

  // Notes what the argument on top of the stack gives the reading.
  void Record() {
    ArgumentSeen seen;
    if (lua_type(L_, -1) == LUA_TTABLE) {
      seen.table = true;
      lua_rawgeti(L_, -1, 1);
      lua_rawgeti(L_, -2, 2);
      lua_getfield(L_, -3, "name");
      seen.plain = !lua_isnil(L_, -3) && !lua_isnil(L_, -2) && lua_isnil(L_, -1);
      if (lua_type(L_, -3) == LUA_TSTRING) {
        seen.name = lua_tostring(L_, -3);
        for (char& c : seen.name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      seen.number = lua_type(L_, -2) == LUA_TNUMBER;
      if (seen.number) seen.value = lua_tonumber(L_, -2);
      seen.text = seen.number || (lua_type(L_, -2) == LUA_TSTRING && lua_tostring(L_, -2)[0] != '\0');
      lua_pop(L_, 3);
    }
    arguments.push_back(seen);
  }

  std::vector<ArgumentSeen> arguments;  // in the order of the call

 private:
  fuzz::FuzzInput& in_;
  fuzz::ScriptHost& host_;
  lua_State* L_;
};

void CheckCall(fuzz::ScriptHost& host, int status, int base, std::size_t callbacksBefore) {
  lua_State* L = host.state();
  const std::size_t told = host.callbacks.size() - callbacksBefore;
  if (told > 1) fuzz::Broken("CallBack is told at most once per call");
  if (status != 0) {
    if (status != LUA_ERRRUN && status != LUA_ERRMEM) fuzz::Broken("a call ends in a run-time error or none");
    if (told != 0) fuzz::Broken("a call that raises tells CallBack nothing");
    return;
  }
  const int results = lua_gettop(L) - base;
  if (results != 0 && results != 1) fuzz::Broken("a call returns nothing or one value");
  const bool ok = told == 1 && host.callbacks.back() == "Watermark:OK";
  if (told == 1 && !ok && host.callbacks.back() != "Watermark:FAIL")
    fuzz::Broken("CallBack is told Watermark:OK or Watermark:FAIL");
  if (ok != (results == 1)) fuzz::Broken("a call says :OK exactly when it returns a bitmap");
  if (results == 1) {
    auto* block = static_cast<LBitmap*>(luaL_checkudata(L, -1, kLBitmapMetatable));
    if (block->bitmap == nullptr || block->bitmap->format != Bgr24) fuzz::Broken("the result is a 24-bit bitmap");
  }
}

// A call that draws took no size or opacity out of range: none that is not finite, no size below 1
// or past 32 bits (which would wrap) for a text, no negative opacity, no switch between 0 and 1.
void CheckRanges(const std::vector<ArgumentSeen>& arguments) {
  std::map<std::string, ArgumentSeen> read;
  for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
    if (!argument->table) break;            // reading stops at a value that is not a table
    if (!argument->plain) return;           // an order of entries the check does not follow
    read[argument->name] = *argument;       // the occurrence read last (leftmost) wins
  }
  const auto size = read.find("SZ");
  const auto text = read.find("SW");
  if (size != read.end() && size->second.number && text != read.end() && text->second.text) {
    const double value = size->second.value;
    if (!std::isfinite(value) || value < 1 || value > 2147483647.0) fuzz::Broken("a size out of range is refused");
  }
  for (const char* flag : {"TL", "TS"}) {
    const auto given = read.find(flag);
    if (given != read.end() && given->second.number && given->second.value != 0 && given->second.value != 1)
      fuzz::Broken("a switch other than 0 or 1 is refused");
  }
  const auto alpha = read.find("AL");
  if (alpha != read.end() && alpha->second.number && !(alpha->second.value >= 0 && std::isfinite(alpha->second.value)))
    fuzz::Broken("an opacity out of range is refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& spool = fuzz::PrivateTemporaryDirectory();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const unsigned arguments = in.Pick(12);

  // Pages stay small; a tight budget makes the renderer spool in bands or run out of memory.
  const std::size_t budget = (mode & 2) != 0 ? std::size_t{2048} + in.Word16() * std::size_t{8} : std::size_t{64} << 20;
  qel::memory::ScopedLimit limit(qel::memory::InUse() + budget);

  fuzz::ScriptHost host;
  lua_State* L = host.state();
  if ((mode & 1) != 0) {  // collector stress: a full collection step at every allocation
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 100000);
    lua_gc(L, LUA_GCCOLLECT, 0);  // the new pause applies from the end of a cycle on
  }
  const int calls = (mode & 4) != 0 ? 2 : 1;

  for (int call = 0; call < calls; ++call) {
    lua_getglobal(L, "Watermark");
    const int base = lua_gettop(L) - 1;
    CallBuilder builder(in, host);
    if ((mode & 8) != 0) {  // the leftmost argument, read last, is a page the module can draw on
      lua_newtable(L);
      lua_pushstring(L, "IM");
      lua_rawseti(L, -2, 1);
      builder.PushPage();
      lua_rawseti(L, -2, 2);
      builder.Record();
    }
    for (unsigned i = 0; i < arguments; ++i) builder.PushArgument();
    const int pushed = lua_gettop(L) - base - 1;
    const std::size_t before = host.callbacks.size();
    const int status = lua_pcall(L, pushed, LUA_MULTRET, 0);
    CheckCall(host, status, base, before);
    if (status == 0 && lua_gettop(L) > base) CheckRanges(builder.arguments);
    lua_settop(L, base);
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (!host.ScriptBitmapsUnchanged()) fuzz::Broken("the script's bitmaps are never changed");
    if (!fuzz::DirectoryEmpty(spool)) fuzz::Broken("no spool file is left behind");
  }
  return 0;
}

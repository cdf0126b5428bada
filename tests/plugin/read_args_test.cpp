// Reading the parameter tables (keys, order, checks) and deriving the settings from them.
#include <gtest/gtest.h>

#include <string>

#include "plugin/MakeWatermarkSettings.h"
#include "plugin/ReadWatermarkArgs.h"
#include "plugin/Utf8ToWide.h"
#include "tests/support/test_support.h"

namespace {

// ReadInto writes here through a bare pointer held by the Lua closure, so the record must stay at
// one address for as long as scripts can call read.
struct ReadTarget {
  WatermarkArgs args;
  std::string name;
  ReadOutcome outcome = ReadOutcome::Read;
  // Counts the reads that returned. A read that raises leaves ReadInto before the increment.
  int calls = 0;
};

int ReadInto(lua_State* L) {
  auto* target = static_cast<ReadTarget*>(lua_touserdata(L, lua_upvalueindex(1)));
  // The anchor slots go below the arguments, as Watermark keeps them.
  lua_pushnil(L);
  // Inserting at the bottom moves the arguments up. After both inserts, read(a, b) has nil in
  // slots 1 and 2, a in slot 3 and b in slot 4, which is why the reader has to number arguments
  // apart from stack slots in its messages.
  lua_insert(L, 1);
  lua_pushnil(L);
  lua_insert(L, 2);
  // Slots 1 and 2 are the two nils just inserted, so the anchors must be in place before this
  // call.
  target->outcome = ReadWatermarkArgs(L, BitmapAnchors{1, 2}, target->args, target->name);
  ++target->calls;
  return 0;
}

class ReadWatermarkArgsTest : public testing::Test {
 protected:
  // Prepares the globals that the argument strings name: page has the accepted layout, while
  // nothing, bgra and alt stand for a value with no bitmap, 32 bits per pixel, and 24 bits in
  // another layout. The strides follow from the widths: 8 pixels of 3 bytes make 24, and 2 pixels
  // make 6, padded to 8.
  ReadWatermarkArgsTest() {
    page = coretest::NewBitmap(8, 8, 24);
    mark = coretest::NewBitmap(2, 2, 8);
    lua.SetBitmapGlobal("page", page);
    lua.SetBitmapGlobal("mark", mark);
    lua.SetBitmapGlobal("nothing", nullptr);
    lua.SetBitmapGlobal("bgra", coretest::NewBitmap(8, 8, 32, Bgra32));
    lua.SetBitmapGlobal("alt", coretest::NewBitmap(8, 8, 24, Bgr24Alt));
    // The closure's single upvalue is the address of the member target, which is why Read assigns
    // to that member instead of replacing it with another object.
    lua_pushlightuserdata(lua.get(), &target);
    lua_pushcclosure(lua.get(), ReadInto, 1);
    lua_setglobal(lua.get(), "read");
  }
  // Reads the arguments given as Lua source into a fresh record.
  const WatermarkArgs& Read(const std::string& arguments) {
    // The returned reference is to this same record, so the next Read overwrites what an earlier
    // one returned. Check the fields of one read before starting another.
    target = ReadTarget{};
    lua.Run("read(" + arguments + ")");
    EXPECT_EQ(target.calls, 1);
    EXPECT_TRUE(target.name.empty());
    return target.args;
  }

  coretest::LuaState lua;
  ReadTarget target;
  BitmapBuffer* page;
  BitmapBuffer* mark;
};

// The numbers and strings differ from key to key, so a value stored in the wrong field shows up.
TEST_F(ReadWatermarkArgsTest, StoresEveryKeyInItsField) {
  const WatermarkArgs& args = Read(
      "{'SW', 'Hello'}, {'SF', 'DejaVu Sans'}, {'SZ', 12}, {'NC', 0xFF0000}, {'AL', 0.25}, {'FS', 3}, "
      "{'AS', 2}, {'AV', -30}, {'WF', 'mark.png'}, {'OF', 'whatever'}, {'WI', mark}, {'IM', page}");
  EXPECT_EQ(target.outcome, ReadOutcome::Read);
  EXPECT_EQ(args.text, "Hello");
  EXPECT_EQ(args.faceName, "DejaVu Sans");
  EXPECT_EQ(args.size, 12);
  EXPECT_EQ(args.colour, 0xFF0000);
  EXPECT_EQ(args.alpha, 0.25);
  EXPECT_EQ(args.style, 3);
  EXPECT_EQ(args.angleMode, 2);
  EXPECT_EQ(args.angle, -30);
  EXPECT_EQ(args.imageFile, "mark.png");
  EXPECT_EQ(args.ofValue, "whatever");
  EXPECT_EQ(args.watermarkImage, mark);
  EXPECT_EQ(args.sourceImage, page);
}

// SWX shows that the whole name is compared, not its first two letters. A number as the name is
// skipped like an unknown name, whereas a boolean there raises an error. Skipping does not end the
// reading: sw, the leftmost table and so the last one read, still arrives.
TEST_F(ReadWatermarkArgsTest, KeysIgnoreCaseAndUnknownNamesAreSkipped) {
  const WatermarkArgs& args = Read("{'sw', 'a'}, {'Sf', 'b'}, {'iM', page}, {'XX', 1}, {5, 'five'}, {'SWX', 'no'}");
  EXPECT_EQ(args.text, "a");
  EXPECT_EQ(args.faceName, "b");
  EXPECT_EQ(args.sourceImage, page);
}

TEST_F(ReadWatermarkArgsTest, ReadsFromTheLastArgumentSoTheFirstOccurrenceWins) {
  // SZ 20 is read first and then overwritten by SZ 10, so the leftmost table decides.
  EXPECT_EQ(Read("{'SZ', 10}, {'SZ', 20}").size, 10);
  // Tables to the left of a non-table argument are never read.
  const WatermarkArgs& args = Read("{'SZ', 10}, 'stop', {'SW', 'right'}");
  // The size keeps its default of -1 because the string ended the reading before the SZ table was
  // reached.
  EXPECT_EQ(args.size, -1);
  EXPECT_EQ(args.text, "right");
  // A number ends the reading as a string does: SF is stored, SW is not.
  EXPECT_EQ(Read("{'SW', 'left'}, 7, {'SF', 'x'}").text, "");
}

// The doubled backslash leaves \0 for Lua to turn into the zero byte. Truncation goes toward zero,
// so -7.9 becomes -7, where rounding down would give -8.
TEST_F(ReadWatermarkArgsTest, StringsStopAtTheirFirstZeroByteAndNumbersTruncate) {
  const WatermarkArgs& args = Read("{'SW', 'ab\\0cd'}, {'SF', '\\0hidden'}, {'SZ', 12.9}, {'AV', -7.9}");
  EXPECT_EQ(args.text, "ab");
  EXPECT_EQ(args.faceName, "");
  EXPECT_EQ(args.size, 12);
  EXPECT_EQ(args.angle, -7);
}

// The three sources are names of globals set by the fixture. As reading runs from right to left,
// SF is stored, IM ends the reading with an outcome and not a Lua error, and SW is left untouched.
TEST_F(ReadWatermarkArgsTest, AnUnusableSourceStopsTheReadingThere) {
  struct Case {
    const char* source;
  } cases[] = {{"nothing"}, {"bgra"}, {"alt"}};
  for (const Case& c : cases) {
    const WatermarkArgs& args = Read(std::string("{'SW', 'left'}, {'IM', ") + c.source + "}, {'SF', 'right'}");
    EXPECT_EQ(target.outcome, ReadOutcome::SourceUnusable) << c.source;
    EXPECT_EQ(args.faceName, "right");  // read before IM
    EXPECT_EQ(args.text, "");           // never read
    EXPECT_EQ(args.sourceImage, nullptr);
  }
  // The early stop must not leave values behind on the state's stack.
  EXPECT_EQ(lua_gettop(lua.get()), 0);
}

// A wrong type is a Lua error, unlike an unusable bitmap, which is an outcome. The userdata case
// is an open file handle: being a userdata is not enough to pass as an LBitmap.
TEST_F(ReadWatermarkArgsTest, ValuesOfTheWrongTypeRaiseAnErrorNamingTheParameter) {
  struct Case {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"{}", "bad argument #1 to 'Watermark' (a parameter table holds a name and a value; it is empty)"},
      {"{'SW'}", "bad argument #1 to 'Watermark' (SW has no value)"},
      {"{true, 1}", "bad argument #1 to 'Watermark' (the parameter name must be a string, got boolean)"},
      {"{'SZ', 'ten'}", "bad argument #1 to 'Watermark' (SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got string)"},
      {"{'AL', {}}", "bad argument #1 to 'Watermark' (AL must be a number from 0 to 1, got table)"},
      {"{'SW', true}", "bad argument #1 to 'Watermark' (SW must be a string, got boolean)"},
      {"{'WI', {}}", "bad argument #1 to 'Watermark' (WI must be an LBitmap, got table)"},
      {"{'WI', io.stdout}", "bad argument #1 to 'Watermark' (WI must be an LBitmap, got userdata)"},
      {"{'IM', 5}", "bad argument #1 to 'Watermark' (IM must be an LBitmap, got 5)"},
      // The argument number counts from the first argument, though reading starts at the last.
      {"{'SW', 'x'}, {'sf', false}, {'IM', page}", "bad argument #2 to 'Watermark' (SF must be a string, got boolean)"},
  };
  for (const Case& c : cases) {
    // The message begins with where the script made the call: the chunk's name and line 1.
    const std::string message = lua.RunExpectingError(std::string("read(") + c.arguments + ")");
    // Lua names a chunk loaded from a string [string "..."], so the quote, bracket and line number
    // end the position, and the text before them need not be known here.
    const std::string ending = std::string("\"]:1: ") + c.message;
    // The size is tested first because the subtraction is unsigned: a message shorter than the
    // ending would wrap to a huge position, and compare would throw.
    EXPECT_TRUE(message.size() > ending.size() && message.compare(message.size() - ending.size(), ending.size(), ending) == 0)
        << message;
  }
}

// The whole-number keys are read as Lua's integer read takes a number: a fraction is cut toward
// zero, then the range is checked; NC keeps any 32-bit pattern (-1 is its default, bits 24 to 31
// have no effect).
TEST_F(ReadWatermarkArgsTest, FractionsOfWholeNumberKeysAreCutTowardZero) {
  struct Case {
    const char* value;
    // A pointer to member lets one loop check a different field for each row, read as
    // args.*c.field.
    int WatermarkArgs::*field;
    int expected;
  } cases[] = {
      {"{'SZ', 20.5}", &WatermarkArgs::size, 20},     {"{'SZ', 1.99}", &WatermarkArgs::size, 1},
      {"{'FS', 1.5}", &WatermarkArgs::style, 1},      {"{'FS', -0.5}", &WatermarkArgs::style, 0},
      {"{'AS', 1.5}", &WatermarkArgs::angleMode, 1},  {"{'AS', 2.9}", &WatermarkArgs::angleMode, 2},
      {"{'AV', 12.5}", &WatermarkArgs::angle, 12},    {"{'AV', -12.5}", &WatermarkArgs::angle, -12},
      {"{'NC', -1}", &WatermarkArgs::colour, -1},     {"{'NC', 0x1000000}", &WatermarkArgs::colour, 0x1000000},
      {"{'NC', 255.75}", &WatermarkArgs::colour, 255},
  };
  for (const Case& c : cases) {
    const WatermarkArgs& args = Read(c.value);
    EXPECT_EQ(target.outcome, ReadOutcome::Read) << c.value;
    EXPECT_EQ(args.*c.field, c.expected) << c.value;
  }
  // Cut below the range is refused: a size of 0.9 points is none.
  EXPECT_NE(lua.RunExpectingError("read({'SZ', 0.9})").find("SZ must be a number of points from 1 to 10000"),
            std::string::npos);
  // 3.5 is cut to 3, one past the highest mode, while 2.9 above is cut to 2 and accepted.
  EXPECT_NE(lua.RunExpectingError("read({'AS', 3.5})").find("AS must be 0, 1 or 2"), std::string::npos);
}

// The range has to be checked on Lua's number before it is narrowed to int: 2^32 + 20 reduced to
// 32 bits would be 20, a valid size. NaN has rows of its own because comparisons such as less-than
// and greater-than are false for it, so a test for "below or above" alone would let it through.
// The messages show the value as given, not as cut: 0.9 and not 0.
TEST_F(ReadWatermarkArgsTest, ValuesOutOfRangeRaiseAnErrorNamingTheParameter) {
  struct Case {
    const char* value;
    const char* message;  // what the message holds after "bad argument #1 to 'Watermark' ("
  } cases[] = {
      {"{'AL', -5}", "AL must be a number from 0 to 1, got -5)"},
      {"{'AL', 1.01}", "AL must be a number from 0 to 1, got 1.01)"},
      {"{'AL', 0/0}", "AL must be a number from 0 to 1, got NaN)"},
      {"{'AL', 1/0}", "AL must be a number from 0 to 1, got inf)"},
      {"{'SZ', 2^32 + 20}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got 4294967316)"},
      {"{'SZ', 0}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got 0)"},
      {"{'SZ', 0.9}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got 0.9)"},
      {"{'SZ', -1}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got -1)"},
      {"{'SZ', 0/0}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got NaN)"},
      {"{'SZ', 10001}", "SZ must be a number of points from 1 to 10000 (a fraction is cut to whole points), got 10001)"},
      {"{'AV', 1/0}", "AV must be a number of degrees from -2147483647 to 2147483647 (a fraction is cut to whole degrees), got inf)"},
      {"{'AV', -1/0}", "AV must be a number of degrees from -2147483647 to 2147483647 (a fraction is cut to whole degrees), got -inf)"},
      {"{'AV', 2^31}", "AV must be a number of degrees from -2147483647 to 2147483647 (a fraction is cut to whole degrees), got 2147483648)"},
      {"{'FS', 4}", "FS must be 0, 1, 2 or 3 (regular, bold, italic, both; a fraction is cut toward zero), got 4)"},
      {"{'FS', -1}", "FS must be 0, 1, 2 or 3 (regular, bold, italic, both; a fraction is cut toward zero), got -1)"},
      {"{'AS', 3}", "AS must be 0, 1 or 2 (not turned, 90 degrees, AV; a fraction is cut toward zero), got 3)"},
      {"{'NC', 2^32}", "NC must be a colour 0xRRGGBB, got 4294967296)"},
      {"{'NC', 0/0}", "NC must be a colour 0xRRGGBB, got NaN)"},
      {"{'AV', 0/0}", "AV must be a number of degrees from -2147483647 to 2147483647 (a fraction is cut to whole degrees), got NaN)"},
  };
  for (const Case& c : cases) {
    const std::string message = lua.RunExpectingError(std::string("read(") + c.value + ")");
    // The closing parenthesis in the expected text makes the printed value match to its end, so
    // 10001 could not pass for 100010.
    EXPECT_NE(message.find(std::string(":1: bad argument #1 to 'Watermark' (") + c.message), std::string::npos)
        << c.value << ": " << message;
  }
}

TEST_F(ReadWatermarkArgsTest, TheEdgesOfEachRangeAreAccepted) {
  // The lowest angle is -2147483647, not -2147483648, so an accepted angle can be negated without
  // overflow.
  const WatermarkArgs& low = Read("{'SZ', 1}, {'AL', 0}, {'FS', 0}, {'AS', 0}, {'AV', -2147483647}, {'NC', -2^31}");
  EXPECT_EQ(low.size, 1);
  EXPECT_EQ(low.alpha, 0.0);
  EXPECT_EQ(low.style, 0);
  EXPECT_EQ(low.angleMode, 0);
  EXPECT_EQ(low.angle, -2147483647);
  // -2^31 and 0x80000000 are the same 32-bit pattern; NC takes it in signed form here and in
  // unsigned form up to 2^32 - 1 below.
  EXPECT_EQ(low.colour, static_cast<int>(0x80000000u));
  // low and high refer to the same record, so the checks on low have to come before this read.
  const WatermarkArgs& high = Read("{'SZ', 10000.7}, {'AL', 1}, {'FS', 3}, {'AS', 2}, {'AV', 2147483647}, {'NC', 2^32 - 1}");
  // 10000.7 is above the limit as given, but is cut to 10000 before the check.
  EXPECT_EQ(high.size, 10000);
  EXPECT_EQ(high.alpha, 1.0);
  EXPECT_EQ(high.style, 3);
  EXPECT_EQ(high.angleMode, 2);
  EXPECT_EQ(high.angle, 2147483647);
  EXPECT_EQ(high.colour, -1);  // all 32 bits, given unsigned
  // Numbers given as numeric strings are read as numbers, as Lua converts them.
  EXPECT_EQ(Read("{'SZ', '12'}").size, 12);
}

// Size, colour and style pass through as -1, the mark of a parameter not given, whereas the angle
// becomes 0 and the alpha 1.0. The path shows the conversion from UTF-8: the two bytes C3 A9
// become the single unit U+00E9.
TEST(MakeWatermarkSettings, DefaultsOfACallWithOnlyAnImageFile) {
  WatermarkArgs args;
  args.imageFile = "w\xC3\xA9.png";
  WatermarkSettings settings;
  MakeWatermarkSettings(args, settings);
  EXPECT_EQ(settings.faceName, u"");
  EXPECT_EQ(settings.text, u"");
  EXPECT_EQ(settings.size, -1);
  EXPECT_EQ(settings.angle, 0);
  EXPECT_EQ(settings.colour, -1);
  EXPECT_EQ(settings.alpha, 1.0);
  EXPECT_EQ(settings.style, -1);
  EXPECT_EQ(settings.imagePath, u"w\u00E9.png");
}

// Mode 1 gives 90 whatever AV says, mode 2 gives AV itself, and the other modes tried give 0.
// Modes 3 and -1 would be refused by ReadWatermarkArgs; filling the record directly reaches them.
TEST(MakeWatermarkSettings, TheAngleComesFromTheAngleMode) {
  struct Case {
    int angleMode, angle, expected;
  } cases[] = {{1, 45, 90}, {2, 45, 45}, {3, 45, 0}, {-1, 45, 0}, {2, -30, -30}, {2, 2147483647, 2147483647}};
  for (const Case& c : cases) {
    WatermarkArgs args;
    args.angleMode = c.angleMode;
    args.angle = c.angle;
    WatermarkSettings settings;
    MakeWatermarkSettings(args, settings);
    EXPECT_EQ(settings.angle, c.expected) << "AS " << c.angleMode << " AV " << c.angle;
  }
}

TEST(Utf8ToWide, ConvertsAndReplacesMalformedBytes) {
  // A null pointer is accepted and gives the same empty text as an empty string.
  EXPECT_EQ(Utf8ToWide(nullptr), u"");
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(Utf8ToWide("Copyright \xC2\xA9 \xE6\xB0\xB4"), u"Copyright \u00A9 \u6C34");
  // A character beyond U+FFFF takes two UTF-16 units, a surrogate pair, from its four UTF-8 bytes.
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  // The literal is split because a hex escape takes as many hex digits as follow, and the b would
  // become part of \xFF. The sequence cut short after E2 82 gives one replacement character, not
  // one for each byte.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b\xE2\x82"), u"a\uFFFDb\uFFFD");
}

}  // namespace

// BoundedAppend's cutting and returned lengths, and NotifyScript's callback, which leaves the stack
// as it found it whatever CallBack does and reports what the script's CallBack raises.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/NotifyScript.h"
#include "tests/support/test_support.h"

namespace {

TEST(BoundedAppend, CutsToFitAndReturnsTheUncutLength) {
  struct Case {
    std::size_t existing;
    const char* text;
    std::size_t returned;
    std::size_t storedLength;
  } cases[] = {
      {0, "abc", 3, 3},
      {1996, "abc", 1999, 1999},  // exactly fills the buffer, terminator in the last byte
      {1998, "abc", 2001, 1999},  // only the first character fits
      {1999, "abc", 2002, 1999},  // nothing fits
      {5, "", 5, 5},
  };
  for (const Case& c : cases) {
    char buffer[kNotifyBufferSize];
    std::memset(buffer, 'x', c.existing);
    buffer[c.existing] = '\0';
    EXPECT_EQ(BoundedAppend(buffer, c.text), c.returned) << c.existing << " + " << c.text;
    EXPECT_EQ(std::strlen(buffer), c.storedLength);
    if (c.existing == 1998) {
      EXPECT_EQ(buffer[1998], 'a');
    }
  }

  char unterminated[kNotifyBufferSize];
  std::memset(unterminated, 'y', sizeof unterminated);
  EXPECT_EQ(BoundedAppend(unterminated, "abcd"), kNotifyBufferSize + 4);
  EXPECT_EQ(std::string(unterminated, kNotifyBufferSize), std::string(kNotifyBufferSize, 'y'));
}

TEST(NotifyScript, CallsCallBackWithNameAndStatus) {
  coretest::LuaState lua;
  lua_pushinteger(lua.get(), 7);
  NotifyScript(lua.get(), "Watermark", ":OK");
  NotifyScript(lua.get(), "Watermark", ":FAIL");
  EXPECT_EQ(lua.callbacks, (std::vector<std::string>{"Watermark:OK", "Watermark:FAIL"}));
  EXPECT_EQ(lua_gettop(lua.get()), 1);
  EXPECT_EQ(lua_tointeger(lua.get(), 1), 7);
}

TEST(NotifyScript, LeavesTheStackAsItWasWhateverCallBackDoes) {
  const char* callbacks[] = {
      "CallBack = nil",
      "CallBack = function(s) return 1, 2, 3, s end",
      "CallBack = function(s) error('broken ' .. s) end",
      "CallBack = 42",
  };
  for (const char* definition : callbacks) {
    coretest::LuaState lua;
    lua.Run(definition);
    lua_pushstring(lua.get(), "below");
    NotifyScript(lua.get(), "Watermark", ":OK");
    EXPECT_EQ(lua_gettop(lua.get()), 1) << definition;
    EXPECT_STREQ(lua_tostring(lua.get(), 1), "below");
  }
}

TEST(NotifyScript, ReportsAnErrorRaisedByTheScriptsCallBack) {
  struct Case {
    const char* definition;
    const char* errors;
  } cases[] = {
      {"CallBack = nil", ""},  // no CallBack: nobody to tell, nothing to report
      {"CallBack = function(s) return s end", ""},
      {"CallBack = function(s) error('broken ' .. s, 0) end", "Error:CallBack raised an error: broken Watermark:OK\n"},
      {"CallBack = function(s) error({}) end",
       "Error:CallBack raised an error: (an error value that is not a string)\n"},
  };
  for (const Case& c : cases) {
    coretest::LuaState lua;
    lua.Run(c.definition);
    testing::internal::CaptureStderr();
    NotifyScript(lua.get(), "Watermark", ":OK");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors) << c.definition;
    EXPECT_EQ(lua_gettop(lua.get()), 0) << c.definition;
  }
  // A message too long for the report is cut, not overrun.
  coretest::LuaState lua;
  lua.Run("CallBack = function() error(string.rep('e', 5000), 0) end");
  testing::internal::CaptureStderr();
  NotifyScript(lua.get(), "Watermark", ":FAIL");
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Error:CallBack raised an error: " + std::string(kNotifyBufferSize - 1 - 26, 'e') + "\n");
}

TEST(NotifyScript, ReportsAnExpressionThatDoesNotFitAndDropsIt) {
  coretest::LuaState lua;
  // "CallBack('" + name + ":OK" fills 1998 bytes; the closing "')" no longer fits.
  const std::string name(1985, 'n');
  testing::internal::CaptureStderr();
  NotifyScript(lua.get(), name.c_str(), ":OK");
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Error:String too long\n");
  EXPECT_TRUE(lua.callbacks.empty());  // the cut expression does not compile
  EXPECT_EQ(lua_gettop(lua.get()), 0);
}

}  // namespace

// The Watermark script function end to end in a raw Lua state: registration, every row of its
// failure table, a successful call in one band and through the spool, and no leak when a check
// raises in the middle of a call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "include/LBitmap.h"
#include "include/WatermarkTextLimits.h"
#include "tests/support/test_support.h"

extern "C" int register_in_engine(lua_State* L);

namespace {

using coretest::LuaState;

class WatermarkCallTest : public testing::Test {
 protected:
  WatermarkCallTest() {
    testing::internal::CaptureStdout();
    lua_pushinteger(lua.get(), 99);
    registered = register_in_engine(lua.get());
    registrationOutput = testing::internal::GetCapturedStdout();
    stackAfterRegistration = lua_gettop(lua.get());
    lua_settop(lua.get(), 0);

    page = coretest::NewBitmap(10, 6, 32, Bgr24, 300);  // rows of 30 bytes padded to 32
    coretest::FillPattern(page, 5);
    lua.SetBitmapGlobal("page", page);
    lua.SetBitmapGlobal("mark", coretest::NewBitmap(2, 2, 8));
    lua.SetBitmapGlobal("nothing", nullptr);
    lua.SetBitmapGlobal("bgra", coretest::NewBitmap(4, 4, 16, Bgra32));
    lua.SetBitmapGlobal("alt", coretest::NewBitmap(4, 4, 12, Bgr24Alt));
    lua.Run("function count(...) return select('#', ...), ... end");
  }

  // Runs "results, result = count(Watermark(<arguments>))" and returns the number of results, with
  // standard error captured into errors.
  int Call(const std::string& arguments) {
    lua.callbacks.clear();
    testing::internal::CaptureStderr();
    lua.Run("results, result = count(Watermark(" + arguments + "))");
    errors = testing::internal::GetCapturedStderr();
    lua_getglobal(lua.get(), "results");
    const int results = static_cast<int>(lua_tointeger(lua.get(), -1));
    lua_pop(lua.get(), 1);
    return results;
  }

  BitmapBuffer* Result() {
    lua_getglobal(lua.get(), "result");
    const LBitmap* block = ToLBitmap(lua.get(), -1);
    lua_pop(lua.get(), 1);
    return block != nullptr ? block->bitmap : nullptr;
  }

  LuaState lua;
  int registered = -1;
  std::string registrationOutput;
  int stackAfterRegistration = 0;
  BitmapBuffer* page;
  std::string errors;
};

TEST_F(WatermarkCallTest, RegistrationStoresTheFunctionAndPrintsOneLine) {
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(registrationOutput, "registered - Watermark plug-in\n");
  EXPECT_EQ(stackAfterRegistration, 1);
  lua_getglobal(lua.get(), "Watermark");
  EXPECT_TRUE(lua_iscfunction(lua.get(), -1));
  lua_pop(lua.get(), 1);

  testing::internal::CaptureStdout();
  EXPECT_EQ(register_in_engine(lua.get()), 0);  // again: the same line again
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - Watermark plug-in\n");
}

TEST_F(WatermarkCallTest, NothingToDoReturnsNothingAndTellsNoOne) {
  for (const char* arguments : {"", "{'IM', page}", "5", "{'SW', 'x'}, 'stop'", "{'OF', 'x'}, {'IM', page}"}) {
    EXPECT_EQ(Call(arguments), 0) << arguments;
    EXPECT_TRUE(lua.callbacks.empty()) << arguments;
    EXPECT_EQ(errors, "") << arguments;
  }
}

TEST_F(WatermarkCallTest, UnusableParametersFailQuietly) {
  const char* cases[] = {
      "{'IM', nothing}, {'WF', 'w.png'}",                  // no bitmap behind the value
      "{'IM', bgra}, {'WF', 'w.png'}",                     // 32 bits per pixel
      "{'IM', alt}, {'WF', 'w.png'}",                      // 24 bits, but not the accepted layout
      "{'IM', page}, {'SW', 'text'}, {'SZ', 12}",          // text without a face
      "{'IM', page}, {'SW', 'text'}, {'SF', 'DejaVu Sans'}",  // text without a size
      "{'WF', 'w.png'}",                                   // no IM
      "{'WI', mark}",
  };
  for (const char* arguments : cases) {
    EXPECT_EQ(Call(arguments), 0) << arguments;
    EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:FAIL"}) << arguments;
    EXPECT_EQ(errors, "") << arguments;
  }
}

TEST_F(WatermarkCallTest, ValuesOfTheWrongTypeRaiseWithoutNotifying) {
  const char* cases[] = {"{}", "{'SZ', 'ten'}", "{'IM', {}}", "{'WI', io.stdout}, {'IM', page}", "{'IM'}"};
  for (const char* arguments : cases) {
    lua.callbacks.clear();
    const std::string message = lua.RunExpectingError(std::string("Watermark(") + arguments + ")");
    EXPECT_NE(message.find("bad argument"), std::string::npos) << arguments << ": " << message;
    EXPECT_TRUE(lua.callbacks.empty()) << arguments;
  }
  // The state stays usable.
  EXPECT_EQ(Call("{'IM', page}, {'WF', '/nonexistent/w.png'}"), 1);
}

TEST_F(WatermarkCallTest, AnArgumentErrorMidCallLeaksNothing) {
  // SF and SW are read (into heap strings) before SZ raises; the call state's finaliser frees them.
  const std::string longText(200, 't');
  for (int i = 0; i < 20; ++i) {
    lua.RunExpectingError("Watermark({'SZ', 'bad'}, {'SW', '" + longText + "'}, {'SF', '" + longText +
                          "'}, {'IM', page})");
  }
  lua.Run("collectgarbage('collect')");
  EXPECT_EQ(lua_gettop(lua.get()), 0);
}

TEST_F(WatermarkCallTest, SuccessReturnsOneNewBitmapEqualToTheInput) {
  const std::size_t before = qel::memory::InUse();
  ASSERT_EQ(Call("{'IM', page}, {'WF', '/nonexistent/w.png'}"), 1);
  EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:OK"});
  EXPECT_EQ(errors, "");
  BitmapBuffer* result = Result();
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, page);
  EXPECT_EQ(result->width, page->width);
  EXPECT_EQ(result->height, page->height);
  EXPECT_EQ(result->stride, page->stride);
  EXPECT_EQ(result->format, page->format);
  EXPECT_EQ(result->resolution, page->resolution);
  EXPECT_TRUE(coretest::SameRows(result, page));

  // The input is unchanged: compare with a freshly filled twin.
  BitmapBuffer* twin = coretest::NewBitmap(10, 6, 32, Bgr24, 300);
  coretest::FillPattern(twin, 5);
  EXPECT_TRUE(coretest::SameRows(page, twin));
  coretest::DeleteBitmap(twin);

  // Dropping the result gives its memory back.
  lua.Run("result = nil collectgarbage('collect') collectgarbage('collect')");
  EXPECT_EQ(qel::memory::InUse(), before);
}

TEST_F(WatermarkCallTest, ACallBackMayCallWatermarkAgain) {
  lua.Run(
      "seen = {} "
      "CallBack = function(status) "
      "  seen[#seen + 1] = status "
      "  if #seen == 1 then inner = Watermark({'IM', page}, {'WF', '/nonexistent/w.png'}) end "
      "end");
  ASSERT_EQ(Call("{'IM', page}, {'WF', '/nonexistent/w.png'}"), 1);
  lua.Run("assert(#seen == 2 and seen[1] == 'Watermark:OK' and seen[2] == 'Watermark:OK') "
          "assert(inner ~= nil and inner ~= result)");
  EXPECT_TRUE(coretest::SameRows(Result(), page));
}

TEST_F(WatermarkCallTest, ABigPageThatDoesNotFitGoesThroughTheSpoolAndComesOutEqual) {
  coretest::TemporaryDirectory tmp(/*setTmp=*/true);
  coretest::DirectoryWatch watch(tmp.path());
  BitmapBuffer* big = coretest::NewBitmap(333, 1000, 1000);  // 999-byte rows padded to 1000
  coretest::FillPattern(big, 9);
  lua.SetBitmapGlobal("big", big);
  {
    // A full band with its trial block does not fit beside the source; half a band does.
    coretest::ScopedMemoryLimit limit(qel::memory::InUse() + 1500 * 1000);
    ASSERT_EQ(Call("{'IM', big}, {'WF', '/nonexistent/w.png'}"), 1) << errors;
  }
  EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:OK"});
  BitmapBuffer* result = Result();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(coretest::SameRows(result, big));
  watch.Collect();
  ASSERT_EQ(watch.created.size(), 1u);
  EXPECT_EQ(watch.created[0].rfind("qelt_" + std::to_string(getpid()) + "_", 0), 0u);
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST_F(WatermarkCallTest, MemoryFailuresAreReportedThenNotified) {
  {
    // Not even the result object can be had: one report.
    coretest::ScopedMemoryLimit limit(qel::memory::InUse());
    EXPECT_EQ(Call("{'IM', page}, {'WF', 'w.png'}"), 0);
    EXPECT_EQ(errors, "Error:##err_no_memory##\n");
    EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:FAIL"});
  }
  {
    // The result object fits but no band does: the renderer reports, then the call.
    coretest::ScopedMemoryLimit limit(qel::memory::InUse() + 150);
    EXPECT_EQ(Call("{'IM', page}, {'WF', 'w.png'}"), 0);
    EXPECT_EQ(errors, "Error:##err_no_memory##\nError:##err_no_memory##\n");
    EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:FAIL"});
  }
}

// The module bounds its own work: a text past the characters one call lays out, or whose em size
// times its characters is longer than any page's side, fails as an allocation that cannot be made,
// with an ERROR record that names the limit; a text at the limit is drawn.
TEST_F(WatermarkCallTest, ATextPastTheLimitsFailsWithARecordNamingTheLimit) {
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return "'" + text + "'";
  };
  struct Case {
    std::string text;
    std::string more;
    const char* limit;  // what the record says, or null when the call draws
  } cases[] = {
      {repeated("a", kLongestWatermarkText), "{'SZ', 12}", nullptr},
      {repeated("\xC3\xA9", kLongestWatermarkText), "{'SZ', 12}", nullptr},
      {repeated("a", kLongestWatermarkText + 1), "{'SZ', 12}", "longer than 65536 characters"},
      {repeated("\xC3\xA9", kLongestWatermarkText + 1), "{'SZ', 12}", "longer than 65536 characters"},
      {repeated("\x80", kLongestWatermarkText + 1), "{'SZ', 12}", "longer than 65536 characters"},
      // 10000 points at the page's 300 dpi: an em of 41666 pixels.
      {repeated("a", 60000), "{'SZ', 10000}", "longer than any page's side"},
      {repeated("a", 50000), "{'SZ', 10000}", nullptr},
      // A share of the page's shorter side sets the em instead.
      {repeated("a", 60000), "{'SZ', 10000}, {'SP', 0.5}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit != nullptr ? c.limit : "drawn");
    coretest::RecordingLog log(log4cplus::ERROR_LOG_LEVEL);
    const int results = Call("{'IM', page}, {'SW', " + c.text + "}, {'SF', 'DejaVu Sans'}, " + c.more);
    if (c.limit == nullptr) {
      EXPECT_EQ(results, 1);
      EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:OK"});
      EXPECT_EQ(errors, "");
      continue;
    }
    EXPECT_EQ(results, 0);
    EXPECT_EQ(lua.callbacks, std::vector<std::string>{"Watermark:FAIL"});
    EXPECT_EQ(errors, "Error:##err_no_memory##\n");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].message.find(c.limit), std::string::npos) << records[0].message;
    EXPECT_EQ(records[1].message, "Error:##err_no_memory##");
  }
}

TEST(TextCharacters, CodePointsAndMalformedBytesCountOneEachUpToJustPastTheLimit) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},              // é
      {"\xE2\x82\xAC", 1},          // €
      {"\xF0\x9F\x98\x80", 1},      // an emoji, two UTF-16 units
      {"\x80\x80", 2},              // continuation bytes alone
      {"\xC3", 1},                  // cut short
      {"\xC3" "a", 2},
      {"\xF0\x9F\x98", 3},
      {"\xFF\xFE", 2},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(CountTextCharacters(text.data(), text.size(), 100), expected) << text;
  const std::string many(1000, 'a');
  EXPECT_EQ(CountTextCharacters(many.data(), many.size(), 10), 11u);
}

}  // namespace

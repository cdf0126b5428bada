// The script host in-process: a state with the standard libraries, LBitmap, CallBack and qel;
// scripts run with their arguments; the built plug-in registers; and a page goes through the same
// Watermark call that the command makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "engine/cli/logging_setup.h"
#include "engine/images/bitmap_locks.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/script_engine.h"
#include "engine_test_support.h"
#include "host/qalog/CommonLogger.h"

using enginetest::Pattern;
using enginetest::ScratchFolder;
using enginetest::WritePicture;
using enginetest::WriteText;
using qel::engine::OwnedBitmap;
using qel::engine::Page;
using qel::engine::PageWatermarker;
using qel::engine::ScriptEngine;
using qel::engine::WatermarkOptions;
using ::testing::HasSubstr;

namespace {

// Looks the global up in the table at LUA_GLOBALSINDEX and pops it again, so the stack is as high
// afterwards as before. A number comes back as its text; nil, a table or a function gives "(nil)".
std::string GlobalString(lua_State* L, const char* name) {
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  const char* value = lua_tostring(L, -1);
  // Copied before the pop: Lua guarantees the pointer only while the value is on the stack.
  std::string text = value ? value : "(nil)";
  lua_pop(L, 1);
  return text;
}

Page ReadTestPage(const std::string& path) {
  Page page;
  std::string error;
  // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a function
  // that returns a Page. After a failed read the caller still goes on.
  EXPECT_TRUE(qel::engine::ReadPage(path, std::nullopt, page, error)) << error;
  return page;
}

std::vector<std::uint8_t> RowsOf(const BitmapBuffer& bitmap) {
  // The lock lasts until the returned vector has been filled. The copy covers stride times height
  // bytes, so any padding at the row ends is compared too.
  qel::engine::ReadLock lock(bitmap);
  return std::vector<std::uint8_t>(lock.rows(), lock.rows() + std::size_t{bitmap.stride} * bitmap.height);
}

// A script written as mark.lua and set as the command's watermark script, with a 9 x 7 page.png
// beside it; the test prepares the watermarker.
struct ScriptedWatermarker {
  // The members are built before this body runs, so the watermarker is handed the options while
  // the script path is still unset. The tests rely on the path being looked up later, which is why
  // Prepare is left to them.
  explicit ScriptedWatermarker(const std::string& script) {
    WriteText(folder / "mark.lua", script);
    options.script = folder / "mark.lua";
    WritePicture(folder / "page.png", Pattern(9, 7, false), qel::codecs::FileFormat::Png);
  }
  ScriptEngine engine;
  ScratchFolder folder;
  WatermarkOptions options;
  // Declared last because it is built from the engine and the options; it is also destroyed first,
  // while both still exist.
  PageWatermarker watermarker{engine, options};
};

}  // namespace

TEST(ScriptHostUnit, ScriptsSeeTheirArgumentsAndTheDefaultCallBackKeepsTheStatus) {
  ScriptEngine engine;
  ASSERT_TRUE(engine.valid());
  ScratchFolder folder;
  // The match on arg[0] yields a string, so the "and" goes on to the joined text: one, two and
  // #arg, which is 2 because index 0 does not count. With another arg[0], seen would be nil and
  // read as "(nil)".
  WriteText(folder / "args.lua",
            "local a, b = ...\n"
            "seen = arg[0]:match('args.lua$') and (a .. '+' .. b .. '+' .. #arg)\n"
            "CallBack('Test:OK')\n"
            "status = qel.last_status()\n"
            "kinds = type(LBitmap.new) .. ',' .. type(string.format) .. ',' .. type(qel.memory.in_use)\n");
  EXPECT_EQ(engine.RunFile(folder / "args.lua", {"one", "two"}), 0);
  // The globals a script sets stay in the engine's state after RunFile returns, which is how the
  // results are read here.
  lua_State* L = engine.state();
  EXPECT_EQ(GlobalString(L, "seen"), "one+two+2");
  EXPECT_EQ(GlobalString(L, "status"), "Test:OK");
  EXPECT_EQ(GlobalString(L, "kinds"), "function,function,function");
  EXPECT_EQ(lua_gettop(L), 0);

  WriteText(folder / "fails.lua", "local function inner() error('boom') end\ninner()\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(engine.RunFile(folder / "fails.lua", {}), 1);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("fails.lua:1: boom"));
  EXPECT_THAT(errors, HasSubstr("stack traceback"));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ScriptHostUnit, TheBuiltPluginRegistersAndDrawsTheCommandsPage) {
  ScriptEngine engine;
  ::testing::internal::CaptureStdout();
  const int registered = engine.LoadPlugins({enginetest::BinFolder()});
  ::testing::internal::GetCapturedStdout();
  // Checked only once the capture has ended: an ASSERT that returned in between would leave
  // standard output captured for the tests that follow.
  ASSERT_EQ(registered, 1);
  lua_getfield(engine.state(), LUA_GLOBALSINDEX, "Watermark");
  EXPECT_TRUE(lua_isfunction(engine.state(), -1));
  lua_pop(engine.state(), 1);

  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(120, 80, false), qel::codecs::FileFormat::Png);
  WatermarkOptions options;
  options.text = "MARK";
  options.size = 20;
  options.colour = 0xFF0000;
  options.opacity = 1;
  PageWatermarker watermarker(engine, options);
  std::string error;
  ASSERT_TRUE(watermarker.Prepare(error)) << error;

  Page page = ReadTestPage(folder / "page.png");
  // Copied now, because the next line moves the bitmap into Draw and page.colour can no longer be
  // read.
  const auto before = RowsOf(*page.colour);
  OwnedBitmap drawn = watermarker.Draw(std::move(page.colour), "page.png", "out.png", error);
  ASSERT_NE(drawn, nullptr) << error;
  EXPECT_EQ(drawn->width, 120u);
  EXPECT_EQ(drawn->height, 80u);
  EXPECT_NE(RowsOf(*drawn), before);
  EXPECT_EQ(lua_gettop(engine.state()), 0);
}

TEST(ScriptHostUnit, AScriptsReasonIsTheCommandsMessage) {
  ScriptedWatermarker scripted(
      "function watermark(page, params, info)\n"
      "  if info.input:match('keep') then return page end\n"
      "  return nil, 'not today: ' .. params[1][1] .. ' ' .. page:width()\n"
      "end\n");
  const ScratchFolder& folder = scripted.folder;
  PageWatermarker& watermarker = scripted.watermarker;
  std::string error;
  ASSERT_TRUE(watermarker.Prepare(error)) << error;

  Page page = ReadTestPage(folder / "page.png");
  EXPECT_EQ(watermarker.Draw(std::move(page.colour), "page.png", "out.png", error), nullptr);
  // The script's second return value, word for word: IM is the first item of the first parameter
  // and 9 the width of the 9 x 7 page.
  EXPECT_EQ(error, "not today: IM 9");

  // The page itself may be returned: the command gets a copy of its own.
  page = ReadTestPage(folder / "page.png");
  const auto before = RowsOf(*page.colour);
  // Only the name handed over differs: the script sees keep.png in info.input and takes its first
  // branch, though the pixels again come from page.png.
  OwnedBitmap same = watermarker.Draw(std::move(page.colour), "keep.png", "out.png", error);
  ASSERT_NE(same, nullptr) << error;
  EXPECT_EQ(RowsOf(*same), before);
}

// The plug-in's reports come through its channel: a failed page's message names its tokens, and
// its own error lines and log records do not show beside that; on a page drawn after all they go
// on as they came, and a script's own output always does. A log that takes no errors hears none.
TEST(ScriptHostUnit, ThePluginsReportsBecomeTheMessageAndEverythingElseIsPassedOn) {
  // The 300 x 300 bitmap is made before the limit drops to 1000 bytes above what is in use, so it
  // is the Watermark call that runs short. The old limit is put back before either return, or it
  // would still hold for the next Draw.
  ScriptedWatermarker scripted(
      "function watermark(page, params, info)\n"
      "  io.stderr:write('a note from the script\\n')\n"
      "  local limit, other = qel.memory.limit(), LBitmap.new(300, 300)\n"
      "  qel.memory.set_limit(qel.memory.in_use() + 1000)\n"
      "  Watermark({'IM', other}, {'SW', 'x'}, {'SF', 'DejaVu Sans'}, {'SZ', 12})\n"
      "  qel.memory.set_limit(limit)\n"
      "  if info.input:match('fail') then return nil, 'refused' end\n"
      "  return page\n"
      "end\n");
  const ScratchFolder& folder = scripted.folder;
  PageWatermarker& watermarker = scripted.watermarker;
  ASSERT_GE(scripted.engine.LoadPlugins({enginetest::BinFolder()}), 1);
  std::string error;
  ASSERT_TRUE(watermarker.Prepare(error)) << error;
  // One report as it looks with logging on: the plug-in's own line, then the log record of the
  // same error.
  const std::string reported = "Error:##err_no_memory##\nERROR common: Error:##err_no_memory##\n";
  log4cplus::Logger common = CommonLogger();
  // The logger is shared by the whole process, so its appenders, level and additivity are noted
  // before ConfigureLogging runs. The list holds shared pointers, which keep the appenders alive
  // even when the logger lets go of them.
  const log4cplus::SharedAppenderPtrList appenders = common.getAllAppenders();
  const log4cplus::LogLevel before = common.getLogLevel();
  const bool additive = common.getAdditivity();
  // At WARN the error records pass, so a drawn page shows four lines after the script's note; at
  // OFF only the plug-in's own two remain.
  for (const int level : {log4cplus::WARN_LOG_LEVEL, log4cplus::OFF_LOG_LEVEL}) {
    ASSERT_TRUE(qel::engine::ConfigureLogging(level, "", error)) << error;
    const bool logged = level != log4cplus::OFF_LOG_LEVEL;

    ::testing::internal::CaptureStderr();
    Page page = ReadTestPage(folder / "page.png");
    EXPECT_NE(watermarker.Draw(std::move(page.colour), "page.png", "out.png", error), nullptr) << error;
    const std::string drawnOutput = ::testing::internal::GetCapturedStderr();
    // The render that has no memory and the Watermark call each report the token.
    EXPECT_EQ(drawnOutput, "a note from the script\n" + (logged ? reported + reported
                                                              : std::string("Error:##err_no_memory##\n") +
                                                                    "Error:##err_no_memory##\n"))
        << level;

    ::testing::internal::CaptureStderr();
    // Read afresh, since the first Draw took the bitmap. The name fail.png then sends the script
    // to its refusal.
    page = ReadTestPage(folder / "page.png");
    EXPECT_EQ(watermarker.Draw(std::move(page.colour), "fail.png", "out.png", error), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "a note from the script\n") << level;
    // The script's reason comes first, then the plug-in's token with its explanation, once
    // although it was reported twice. The text is the same at both levels, so it does not depend
    // on the log.
    EXPECT_EQ(error, "refused: not enough memory for the page [##err_no_memory##]") << level;
  }
  // The appenders set up in the loop go first; otherwise they would stay beside the restored ones
  // and later tests would log through both.
  common.removeAllAppenders();
  for (const log4cplus::SharedAppenderPtr& appender : appenders) common.addAppender(appender);
  common.setLogLevel(before);
  common.setAdditivity(additive);
}

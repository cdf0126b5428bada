// qel run and the global options, through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_test_support.h"

using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WriteText;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests write small Lua scripts into a scratch folder, run them through the built qel program,
// and judge it by exit code, standard output and standard error. Exit code 0 stands for success, 1
// for a script that fails and 2 for a command line that is refused, while a script may choose its
// own code with os.exit. Most checks are made by the script itself through assert or print, so a
// failed assertion inside Lua reaches the test as a wrong exit code or missing text.
TEST(RunCommand, PassesArgumentsAsArgTableAndVarargs) {
  ScratchFolder folder;
  const std::string script = folder / "args.lua";
  // In the comparison, ... is cut to its first value, so ok means that arg[0] is not the first
  // argument. At the end of the list it expands fully, which prints both arguments again.
  WriteText(script, "print(arg[0] == ... and 'no' or 'ok', #arg, arg[1], arg[2], select('#', ...), ...)\n");
  // Whatever follows the script belongs to it, so --two must arrive there and not be rejected as
  // an unknown option of qel.
  const auto outcome = RunQel({"run", script, "one", "--two"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("ok\t2\tone\t--two\t2\tone\t--two\n"));
}

TEST(RunCommand, ScriptErrorsEndWithMessageTracebackAndExitCode1) {
  ScratchFolder folder;
  const std::string script = folder / "fails.lua";
  // The calls are plain statements and not tail calls, so the frame of outer is still on the stack
  // and can appear in the traceback.
  WriteText(script, "local function inner() error('the reason') end\nlocal function outer() inner() end\nouter()\n");
  const auto outcome = RunQel({"run", script});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.err, HasSubstr("fails.lua:1: the reason"));
  EXPECT_THAT(outcome.err, HasSubstr("stack traceback:"));
  EXPECT_THAT(outcome.err, HasSubstr("in function 'outer'"));

  // A syntax error, a missing script and an error value that is not a string fail the same way.
  WriteText(folder / "syntax.lua", "local x = = 1\n");
  // A table has no text of its own, so qel must cope with an error value it cannot simply print.
  WriteText(folder / "table.lua", "error({})\n");
  // No file named missing.lua is written, which makes it the case of a script that cannot be
  // opened.
  for (const std::string name : {"syntax.lua", "missing.lua", "table.lua"}) {
    const auto failed = RunQel({"run", folder / name});
    EXPECT_EQ(failed.exitCode, 1) << name;
    EXPECT_THAT(failed.err, HasSubstr("qel: ")) << name;
  }
}

TEST(RunCommand, ADashReadsTheScriptFromStandardInput) {
  ScratchFolder folder;
  WriteText(folder / "script.lua", "print('from stdin', ...)\n");
  // The shell feeds the script to standard input, and the word after the dash must still reach it
  // as an argument. Both output streams go to one file so that a failure can show them.
  const std::string command = "'" + enginetest::QelPath() + "' run - one < '" + (folder / "script.lua") + "' > '" +
                              (folder / "out") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << enginetest::ReadText(folder / "out");
  EXPECT_THAT(enginetest::ReadText(folder / "out"), HasSubstr("from stdin\tone\n"));
}

TEST(RunCommand, ScriptsHaveTheStandardLibraries) {
  ScratchFolder folder;
  const std::string script = folder / "libs.lua";
  WriteText(script,
            "assert(string.format and table.concat and math.floor and io.open and os.time and debug.traceback)\n"
            "assert(type(LBitmap.load) == 'function' and type(LBitmap.new) == 'function')\n"
            "assert(type(CallBack) == 'function' and qel.version)\n"
            "os.exit(7)\n");
  // The exit is reached only if the assertions before it hold, and 7 cannot be confused with qel's
  // own codes 0, 1 and 2.
  EXPECT_EQ(RunQel({"run", script}).exitCode, 7);
}

TEST(GlobalOptions, BadValuesAreRejectedWithExitCode2AndNameTheOption) {
  ScratchFolder folder;
  const std::string script = folder / "nothing.lua";
  // An empty script would succeed, so a code of 2 can only come from the options in front of it.
  WriteText(script, "");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The limits cover an unknown suffix, a negative number and a value of about 1e20, beyond the
  // 64-bit maximum of about 1.8e19. The last two cases are a call with no arguments and a run
  // without a script, which answer with help text on standard error.
  const Case cases[] = {
      {{"--memory-limit", "12Q", "run", script}, "--memory-limit"},
      {{"--memory-limit", "-5", "run", script}, "--memory-limit"},
      {{"--memory-limit", "99999999999999999999", "run", script}, "--memory-limit"},
      {{"--log-level", "LOUD", "run", script}, "--log-level"},
      {{"--log-config", folder / "none.properties", "run", script}, "--log-config"},
      {{"--plugins", folder / "no-such-folder", "run", script}, "--plugins"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{}, "Commands:"},
      {{"run"}, "Usage: qel"},
  };
  for (const Case& c : cases) {
    const auto outcome = RunQel(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.message;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
  }
}

TEST(GlobalOptions, HelpAndVersion) {
  // Help that was asked for goes to standard output with code 0, whereas the same list after an
  // empty command line is an error.
  const auto help = RunQel({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("--memory-limit"));
  EXPECT_THAT(help.out, HasSubstr("watermark"));
  const auto version = RunQel({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_THAT(version.out, ::testing::ContainsRegex("^qel [0-9]+\\.[0-9]+"));
}

TEST(GlobalOptions, MemoryLimitSizes) {
  ScratchFolder folder;
  const std::string script = folder / "limit.lua";
  // The format prints all digits without an exponent, and io.write adds no newline after them.
  WriteText(script, "io.write(string.format('%.0f', qel.memory.limit()))\n");
  // Suffixes are powers of 1024 in either case, with or without B or iB: 64M is 64 * 1024 * 1024 =
  // 67108864.
  const std::pair<std::string, std::string> cases[] = {
      {"1048576", "1048576"}, {"64M", "67108864"}, {"64MiB", "67108864"}, {"1g", "1073741824"},
      {"512K", "524288"},     {"2GB", "2147483648"}, {"0", "0"},
  };
  for (const auto& [given, bytes] : cases) {
    const auto outcome = RunQel({"--memory-limit", given, "run", script});
    EXPECT_EQ(outcome.exitCode, 0) << given << outcome.err;
    // The newline in front ends the output that comes before the script's own, so the whole number
    // must match; otherwise an expected 0 would be met by any number ending in 0.
    EXPECT_THAT(outcome.out, ::testing::EndsWith("\n" + bytes)) << given;
  }
}

TEST(GlobalOptions, MemoryLimitCapsEngineBitmaps) {
  ScratchFolder folder;
  const std::string script = folder / "big.lua";
  // 1000 x 1000 x 3 bytes does not fit in 1 MiB; 100 x 100 does.
  WriteText(script,
            "local big, message = LBitmap.new(1000, 1000, 0xFFFFFF)\n"
            "assert(big == nil and message:find('memory'), tostring(message))\n"
            "assert(LBitmap.new(100, 100, 0xFFFFFF))\n");
  // Running out of memory gives the script nil and a message rather than a raised error, so the
  // script can go on to the smaller bitmap and exit with 0.
  const auto outcome = RunQel({"--memory-limit", "1M", "run", script});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
}

TEST(Logging, DefaultIsWarnOnStandardErrorAndLevelOptionLowersIt) {
  ScratchFolder folder;
  const std::string script = folder / "callback.lua";
  WriteText(script, "CallBack('Probe:OK')\n");
  // CallBack logs below the default level, so without an option its text must not be seen.
  const auto quiet = RunQel({"run", script});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_THAT(quiet.err, Not(HasSubstr("Probe:OK")));
  const auto debug = RunQel({"--log-level", "debug", "run", script});
  EXPECT_EQ(debug.exitCode, 0);
  EXPECT_THAT(debug.err, HasSubstr("Probe:OK"));
  // The log must stay out of standard output, which belongs to what the script prints.
  EXPECT_THAT(debug.out, Not(HasSubstr("Probe:OK")));
}

TEST(Logging, PropertiesFileConfiguresTheCommonLogger) {
  ScratchFolder folder;
  const std::string script = folder / "callback.lua";
  const std::string logFile = folder / "qel.log";
  WriteText(script, "CallBack('Probe:FAIL')\n");
  // The pattern prints the level in brackets and then the message, which gives the exact line
  // expected below. The level is set here to DEBUG, without --log-level.
  WriteText(folder / "log.properties",
            "log4cplus.logger.common=DEBUG, file\n"
            "log4cplus.appender.file=log4cplus::FileAppender\n"
            "log4cplus.appender.file.File=" + logFile + "\n"
            "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
            "log4cplus.appender.file.layout.ConversionPattern=[%p] %m%n\n");
  const auto outcome = RunQel({"--log-config", folder / "log.properties", "run", script});
  // Reporting Probe:FAIL is only a message: it does not make the script or qel fail.
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(enginetest::ReadText(logFile), HasSubstr("[DEBUG] CallBack: Probe:FAIL"));
}

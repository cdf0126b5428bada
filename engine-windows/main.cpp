// qel.exe: the Windows script host. Global options, then "run SCRIPT [ARGS...]"; the arguments
// arrive as UTF-16 and are handed on as UTF-8.
#include <cstdio>
#include <string>
#include <vector>

#include <log4cplus/initializer.h>
#include <log4cplus/loglevel.h>

#include "engine-windows/wide_text.h"
#include "engine/cli/global_options.h"
#include "engine/cli/logging_setup.h"
#include "engine/cli/run_command.h"

namespace {

// Turns the command line into a script run. The arguments become UTF-8, the leading global options
// are taken off in pairs, logging is configured, and the words after "run" go to RunCommand, whose
// result is the exit code. Logging is set up before the command starts so that its level and
// configuration already apply to the run. Usage and logging errors go to standard error with exit
// code 2, while --help prints to standard output and gives 0.
constexpr const char* kUsage =
    "Usage: qel [--plugins DIR] [--log-level LEVEL] [--log-config FILE] run SCRIPT [ARGS...]\n"
    "\n"
    "Runs a Lua 5.1 script with the qel_*.dll plug-ins of --plugins, QEL_PLUGIN_PATH (folders\n"
    "separated by ';') and the program's own folder registered.\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Logging ends in exit(), while the logger's threads still run, on every way out: a return from
  // here, a script's os.exit or any library's exit(). Ended later, in the logging library's own
  // detach after the process has stopped its other threads, it would wait for them for ever.
  static log4cplus::Initializer logInitializer;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(qel::engine::Utf8FromWide(argv[i]));

  qel::engine::GlobalOptions options;
  std::size_t next = 0;
  while (next < arguments.size() && arguments[next].rfind("--", 0) == 0) {
    const std::string& option = arguments[next];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (next + 1 >= arguments.size()) {
      std::fprintf(stderr, "qel: %s needs a value\n%s", option.c_str(), kUsage);
      return 2;
    }
    const std::string& value = arguments[next + 1];
    if (option == "--plugins") options.pluginsFolder = value;
    else if (option == "--log-level") options.logLevel = value;
    else if (option == "--log-config") options.logConfig = value;
    else {
      std::fprintf(stderr, "qel: unknown option %s\n%s", option.c_str(), kUsage);
      return 2;
    }
    next += 2;
  }
  if (next >= arguments.size()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = arguments[next];
  const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(next) + 1, arguments.end());

  int level = log4cplus::WARN_LOG_LEVEL;
  if (!options.logLevel.empty() && !qel::engine::ParseLogLevel(options.logLevel, level)) {
    std::fprintf(stderr, "qel: --log-level: unknown level '%s' (TRACE, DEBUG, INFO, WARN, ERROR, FATAL or OFF)\n",
                 options.logLevel.c_str());
    return 2;
  }
  std::string error;
  if (!qel::engine::ConfigureLogging(level, options.logConfig, error)) {
    std::fprintf(stderr, "qel: --log-config: %s\n", error.c_str());
    return 2;
  }
  if (command == "run") return qel::engine::RunCommand(options, rest);
  std::fprintf(stderr, "qel: unknown command '%s' (this build offers run)\n", command.c_str());
  return 2;
}

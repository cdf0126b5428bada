// The qel program: global options, then a command (run, watermark or fonts) with its own arguments.
#include "engine/cli/program.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <log4cplus/loglevel.h>

#include "engine/base/byte_size.h"
#include "engine/cli/global_options.h"
#include "engine/cli/logging_setup.h"
#include "engine/cli/fonts_command.h"
#include "engine/cli/run_command.h"
#include "engine/base/stale_temporaries.h"
#include "engine/cli/watermark_command.h"
#include "engine/options/decode_limit_options.h"
#include "host/win/memory_budget.h"

#ifndef QEL_VERSION
// Turns the command line into process-wide settings and then hands over to one command. RunProgram
// parses the global options up to the command's name, checks their values, sets up logging and the
// memory and decode limits, and passes the remaining arguments on. Bad global options, a missing
// command and an unknown one end with status 2; otherwise the command's own result is returned.
// The settings must be in place before the command starts, since it runs under them.
#define QEL_VERSION "0"
#endif

namespace qel::engine {
namespace {

// Used twice: as the description in the --help text, and as the message when no command is given.
constexpr const char* kDescription =
    "qel runs Lua 5.1 image scripts with its plug-ins, and watermarks images from the command line.\n"
    "\n"
    "Commands:\n"
    "  run SCRIPT [ARGS...]        run a Lua script (qel run --help)\n"
    "  watermark [OPTIONS] INPUT   draw a text or image watermark on images (qel watermark --help)\n"
    "  fonts [PATTERN]             list the installed font families that --font takes (qel fonts --help)\n";

// CLI11 names no command in its usage line; qel's takes one.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: qel [OPTIONS] COMMAND [ARGS...]\n";
  }
};

}  // namespace

int RunProgram(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG, reported like any other write error, instead
  // of the signal ending the process with its temporary files in place.
  ::signal(SIGXFSZ, SIG_IGN);
  NoteRunStart();
  GlobalOptions options;

  CLI::App app{kDescription, "qel"};
  app.formatter(std::make_shared<UsageFormatter>());
  // Parsing stops at the first argument that is not a global option and leaves it and all that
  // follow in remaining(). Global options therefore have to stand before the command: in "qel
  // fonts --plugins DIR", --plugins goes to the fonts command.
  app.prefix_command();  // the command's arguments are its own
  // Options copy these defaults when they are added, so this has to precede the add_option calls.
  // An option given twice then takes its last value instead of being an error.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", std::string("qel ") + QEL_VERSION);
  app.add_option("--log-level", options.logLevel,
                 "log level of the common log: TRACE, DEBUG, INFO, WARN (default), ERROR, FATAL, OFF");
  app.add_option("--log-config", options.logConfig, "log4cplus properties file for the common log")
      ->check(CLI::ExistingFile);
  app.add_option("--memory-limit", options.memoryLimit,
                 "cap on all pixel memory of the process, e.g. 64M, 1G or bytes (0: unlimited)");
  app.add_option("--max-pixels", options.maxPixels,
                 "pixels one image or page may have, e.g. 300M (default 134M; an animation's frames together 8 "
                 "times as many; 0: no limit)");
  app.add_option("--plugins", options.pluginsFolder, "folder searched first for qel_*.so plug-ins")
      ->check(CLI::ExistingDirectory);
  app.footer(
      "Plug-ins are searched in --plugins, then QEL_PLUGIN_PATH (folders separated by ':'), then the\n"
      "folder of qel and its ../lib/qel.");

  // CLI11 keeps long names without their dashes, so they are put back here. The loop has to follow
  // the last add_option, or later options would be absent from the list.
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) options.names.push_back("--" + name);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    // CLI11 also throws for --help and --version, with exit code 0; app.exit prints their text and
    // returns 0. Real errors return 2 in place of CLI11's own codes.
    if (failure.get_exit_code() != 0) {
      std::fprintf(stderr, "qel: %s\n", failure.what());
      return 2;
    }
    return app.exit(failure);
  }

  std::vector<std::string> rest = app.remaining();
  if (rest.empty()) {
    std::fprintf(stderr, "%s\nRun qel --help for the global options.\n", kDescription);
    return 2;
  }

  // Stays at WARN unless --log-level names another level; a --log-config file can still override
  // it.
  int level = log4cplus::WARN_LOG_LEVEL;
  if (!options.logLevel.empty() && !ParseLogLevel(options.logLevel, level)) {
    std::fprintf(stderr, "qel: --log-level: unknown level '%s' (TRACE, DEBUG, INFO, WARN, ERROR, FATAL or OFF)\n",
                 options.logLevel.c_str());
    return 2;
  }
  // Without the option memoryLimitBytes keeps its 0, which means unlimited. The text is kept
  // beside the number, so the message can quote what was typed.
  if (!options.memoryLimit.empty()) {
    const auto bytes = ParseByteSize(options.memoryLimit);
    if (!bytes) {
      std::fprintf(stderr, "qel: --memory-limit: '%s' is not a size (bytes, or with K, M, G or T: 64M, 1G)\n",
                   options.memoryLimit.c_str());
      return 2;
    }
    options.memoryLimitBytes = *bytes;
  }
  std::string error;
  codecs::DecodeLimits limits;
  // Without --max-pixels the limits keep the values they were constructed with, and those are what
  // is set below.
  if (!options.maxPixels.empty() && !ParseMaxPixels(options.maxPixels, limits, error)) {
    std::fprintf(stderr, "qel: %s\n", error.c_str());
    return 2;
  }
  if (!ConfigureLogging(level, options.logConfig, error)) {
    std::fprintf(stderr, "qel: --log-config: %s\n", error.c_str());
    return 2;
  }
  // Both limits are set only once every global option has been accepted, and before any command
  // runs.
  qel::memory::SetLimit(options.memoryLimitBytes);
  codecs::SetDecodeLimits(limits);

  const std::string command = rest.front();
  // The command's name is removed, so a command sees only its own arguments: "watermark -v a.png"
  // passes on "-v" and "a.png".
  rest.erase(rest.begin());
  if (command == "run") return RunCommand(options, rest);
  if (command == "watermark") return WatermarkCommand(options, rest);
  if (command == "fonts") return FontsCommand(rest);
  // The same text as --help, also on standard output with status 0.
  if (command == "help") {
    std::printf("%s", app.help().c_str());
    return 0;
  }
  std::fprintf(stderr, "qel: unknown command '%s' (run, watermark or fonts; qel --help)\n", command.c_str());
  return 2;
}

}  // namespace qel::engine

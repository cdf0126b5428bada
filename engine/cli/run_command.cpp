// qel run: the script path, then its own arguments, untouched.
#include "engine/cli/run_command.h"

#include <cstdio>

#include "engine/cli/global_options.h"
#include "engine/script/script_engine.h"

namespace qel::engine {

// Runs one script in a new Lua state: the first argument names the script and the rest are handed
// on unread. A help request or an empty argument list is settled first, before a state is made or
// a plug-in loaded.
int RunCommand(const GlobalOptions& options, const std::vector<std::string>& arguments) {
  // Looks at the first argument alone, so in `run job.lua --help` the --help goes to the script.
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    std::FILE* out = arguments.empty() ? stderr : stdout;
    std::fprintf(out,
                 "Usage: qel [global options] run SCRIPT [ARGS...]\n"
                 "\n"
                 "Runs the Lua 5.1 script SCRIPT (- for standard input) with the plug-ins on the plug-in\n"
                 "path registered.\n"
                 "The script sees its arguments in the table arg (arg[0] is SCRIPT) and as \"...\".\n"
                 "An error in the script ends qel with its message, a traceback and exit code 1.\n");
    return arguments.empty() ? 2 : 0;
  }
  ScriptEngine engine;
  if (!engine.valid()) {
    std::fprintf(stderr, "qel: cannot create a Lua state (out of memory)\n");
    return 1;
  }
  // Comes before RunFile so that the script finds the plug-ins already registered.
  engine.LoadPlugins(PluginSearchPath(options.pluginsFolder));
  const std::vector<std::string> scriptArguments(arguments.begin() + 1, arguments.end());
  return engine.RunFile(arguments[0], scriptArguments);
}

}  // namespace qel::engine

// qel fonts: the families come from the same font matching that draws the text, so every name
// listed is one that --font finds installed.
#include "engine/cli/fonts_command.h"
#include "engine/base/lowercase.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "host/fonts/installed_fonts.h"

namespace qel::engine {
namespace {

// Lists installed font families, filtered by an optional pattern. FontsCommand parses its
// arguments with CLI11, takes all families from the font matching, drops those FamilyMatches
// refuses, then sorts and prints the rest. Names go to standard output and messages about bad
// arguments or no match to standard error, so the list can be piped.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return "Usage: qel fonts [PATTERN]\n"; }
};

}  // namespace

bool FamilyMatches(const std::string& family, const std::string& pattern) {
  if (pattern.empty()) return true;
  // One of these characters turns the whole pattern into a glob, which must then cover the full
  // name: "sans" finds "DejaVu Sans", but "sans*" does not, while "*sans" does.
  if (pattern.find_first_of("*?[") != std::string::npos)
    return fnmatch(pattern.c_str(), family.c_str(), FNM_CASEFOLD) == 0;
  return Lowercase(family).find(Lowercase(pattern)) != std::string::npos;
}

int FontsCommand(const std::vector<std::string>& arguments) {
  CLI::App app{"Lists the installed font families, one a line, sorted: the face names that\n"
               "qel watermark --font takes (a font file can be given to --font as well).",
               "qel fonts"};
  app.formatter(std::make_shared<UsageFormatter>());
  app.footer("PATTERN is a part of the name (\"sans\" lists DejaVu Sans, FreeSans, ...), or a glob matched\n"
             "against the whole name when it has *, ? or [...] (\"Free*\"); case does not matter. A face\n"
             "may have several names (a localised one too); each is listed, and each works.\n"
             "Exit status: 0 when some family matches, 1 when none does, 2 for bad arguments.\n");
  // Stays empty when no PATTERN is given, and an empty pattern matches every family.
  std::string pattern;
  app.add_option("PATTERN", pattern, "a part of the family name, or a glob");
  // CLI11's parse of a vector takes the arguments from the back, so they are handed over in
  // reverse order.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    // CallForHelp derives from ParseError, so its handler has to come first; otherwise --help
    // would be reported as an error with status 2.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::ParseError& failure) {
    std::fprintf(stderr, "qel fonts: %s\n", failure.what());
    return 2;
  }
  std::vector<std::string> families = fonts::InstalledFamilies();
  families.erase(std::remove_if(families.begin(), families.end(),
                                [&](const std::string& family) { return !FamilyMatches(family, pattern); }),
                 families.end());
  // Sorted as people read lists: without regard to case, then exactly.
  std::sort(families.begin(), families.end(), [](const std::string& a, const std::string& b) {
    // The exact comparison breaks ties between names that differ only in case, which keeps the
    // order fixed: "Arial" comes before "arial".
    const std::string la = Lowercase(a), lb = Lowercase(b);
    return la != lb ? la < lb : a < b;
  });
  for (const std::string& family : families) std::printf("%s\n", family.c_str());
  // Without a pattern this is reached only when no family is installed at all.
  if (families.empty()) {
    std::fprintf(stderr, "qel fonts: no installed family matches '%s'\n", pattern.c_str());
    return 1;
  }
  return 0;
}

}  // namespace qel::engine

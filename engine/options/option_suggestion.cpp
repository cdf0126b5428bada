// Edit distance over option names, and the wording of an unknown option's message.
#include "engine/options/option_suggestion.h"

#include <algorithm>
#include <cstddef>

namespace qel::engine {
namespace {

// Words the message for an argument that no option takes. UnknownOptionMessage first looks for the
// name among the global options, and otherwise asks NearestOptionName, which tries a unique
// beginning before it falls back on edit distance. Everything is compared without the "=VALUE"
// part.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // One row of the distance table is enough: diagonal keeps the upper left cell, which row[j -
    // 1] has already overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NameOnly(const std::string& given) { return given.substr(0, given.find('=')); }

}  // namespace

std::string NearestOptionName(const std::string& given, const std::vector<std::string>& known) {
  const std::string name = NameOnly(given);
  if (name.size() < 2 || name[0] != '-') return {};
  // A unique beginning ("--grav") is what was meant.
  std::string begun;
  int beginnings = 0;
  // Four characters are needed, so "--g" is too short to count as a beginning. Two or more matches
  // leave the choice to the edit distance.
  for (const std::string& option : known)
    if (option.size() > name.size() && option.compare(0, name.size(), name) == 0 && name.size() >= 4) {
      begun = option;
      ++beginnings;
    }
  if (beginnings == 1) return begun;
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const std::string& option : known) {
    const std::size_t distance = EditDistance(name, option);
    // The strict comparison keeps the first of equally near names. With no known names best stays
    // at npos and nothing is suggested.
    if (distance < best) {
      best = distance;
      nearest = option;
    }
  }
  // Near enough: a third of the letters at most (two for short names).
  const std::size_t letters = name.size() - (name.compare(0, 2, "--") == 0 ? 2 : 1);
  return best <= std::max<std::size_t>(2, letters / 3) && best < letters ? nearest : std::string();
}

std::string UnknownOptionMessage(const std::string& command, const std::string& given, const std::string& following,
                                 const std::vector<std::string>& known, const std::vector<std::string>& globals) {
  const std::string name = NameOnly(given);
  if (std::find(globals.begin(), globals.end(), name) != globals.end()) {
    // Repeats the value in the form it was given: "NAME=VALUE" as it stands, "NAME VALUE" from the
    // following argument, or "NAME ..." when nothing followed.
    const std::string written = given.find('=') != std::string::npos ? given
                                : following.empty()                  ? name + " ..."
                                                                     : name + " " + following;
    return name + " is an option of qel itself and goes before the command: qel " + written + " " + command + " ...";
  }
  const std::string nearest = NearestOptionName(given, known);
  std::string message = "unknown option " + name;
  if (!nearest.empty()) message += ": did you mean " + nearest + "?";
  return message + " (qel " + command + " --help lists the options)";
}

}  // namespace qel::engine

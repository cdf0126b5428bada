// Marks from --mark texts and marks files, read through the options' own parser: the items become
// "--KEY=VALUE" arguments for a parser that holds the mark's options only, so that every key, value
// and combination is taken and refused exactly as on the command line.
#include "engine/options/mark_items.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "engine/base/lowercase.h"
#include "engine/options/marks_file.h"

namespace qel::engine {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// The keys the parser knows, for messages.
std::string KeyList(const CLI::App& app) {
  std::string list;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// A flag's value as the parser takes it, or empty when it is not one.
std::string FlagValue(const std::string& value) {
  const std::string lower = Lowercase(value);
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return "true";
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return "false";
  return {};
}

}  // namespace

bool SplitMarkItems(const std::string& text, std::vector<MarkItem>& items, std::string& error) {
  items.clear();
  const auto refuse = [&](const std::string& why) {
    error = why + "; " + kMarkForm;
    return false;
  };
  if (Trimmed(text).empty()) return refuse("the mark is empty");
  std::size_t at = 0;
  while (at < text.size()) {
    // The key, up to '=' or the end of the item.
    const std::size_t keyEnd = text.find_first_of("=;", at);
    const std::string key = Trimmed(text.substr(at, keyEnd == std::string::npos ? std::string::npos : keyEnd - at));
    const bool hasValue = keyEnd != std::string::npos && text[keyEnd] == '=';
    if (key.empty()) {
      if (hasValue) return refuse("a value without a key at '" + text.substr(at) + "'");
      if (keyEnd == std::string::npos) break;  // spaces after the trailing ';'
      return refuse("an empty item (';;'): a ';' in a value goes inside quotes, as in text='A; B'");
    }
    if (!hasValue) {
      items.push_back({key, std::nullopt});
      if (keyEnd == std::string::npos) break;
      at = keyEnd + 1;
      continue;
    }
    // The value: quoted as it is, or up to the next ';' without its spaces.
    std::size_t valueStart = keyEnd + 1;
    while (valueStart < text.size() && IsSpace(text[valueStart])) ++valueStart;
    std::string value;
    std::size_t next;
    if (valueStart < text.size() && (text[valueStart] == '\'' || text[valueStart] == '"')) {
      const char quote = text[valueStart];
      const std::size_t close = text.find(quote, valueStart + 1);
      if (close == std::string::npos) return refuse(key + ": the quote " + std::string(1, quote) + " is not closed");
      value = text.substr(valueStart + 1, close - valueStart - 1);
      next = close + 1;
      while (next < text.size() && IsSpace(text[next])) ++next;
      if (next < text.size() && text[next] != ';')
        return refuse(key + ": text after the closing quote (" + text.substr(next) + ")");
    } else {
      next = text.find(';', valueStart);
      value = Trimmed(text.substr(valueStart, next == std::string::npos ? std::string::npos : next - valueStart));
      if (next == std::string::npos) next = text.size();
    }
    items.push_back({key, value});
    if (next >= text.size()) break;
    at = next + 1;
  }
  return true;
}

bool ReadMark(const std::vector<MarkItem>& items, const MarkOptions& defaults, const MarkTexts& defaultTexts,
              std::time_t now, MarkOptions& mark, std::string& error) {
  mark = MarkOptions{};
  mark.font = defaults.font;
  mark.bold = defaults.bold;
  mark.italic = defaults.italic;
  MarkTexts texts;
  texts.fontIndex = defaultTexts.fontIndex;
  texts.size = defaultTexts.size;
  texts.colour = defaultTexts.colour;
  texts.opacity = defaultTexts.opacity;
  texts.imageOpacity = defaultTexts.imageOpacity;

  CLI::App app{"a mark"};
  app.set_help_flag();
  AddMarkOptions(app, mark, texts, "Mark", "Mark");

  std::vector<std::string> arguments;
  std::set<std::string> given;
  for (const MarkItem& item : items) {
    const std::string key = Lowercase(item.key);
    const CLI::Option* option = key.empty() || key[0] == '-' ? nullptr : app.get_option_no_throw("--" + key);
    if (option == nullptr) {
      error = "unknown key '" + item.key + "' (the keys: " + KeyList(app) + "); " + kMarkForm;
      return false;
    }
    // One key for one option, however it is spelt ("color" and "colour").
    if (!given.insert(option->get_name()).second) {
      error = "'" + item.key + "' is given twice";
      return false;
    }
    const bool flag = option->get_expected_min() == 0;
    if (flag) {
      const std::string value = item.value ? FlagValue(*item.value) : "true";
      if (value.empty()) {
        error = item.key + "='" + *item.value + "': a flag is given alone or as " + item.key + "=true or " + item.key + "=false";
        return false;
      }
      arguments.push_back("--" + key + "=" + value);
      continue;
    }
    if (!item.value || item.value->empty()) {
      error = "'" + item.key + "' needs a value (" + item.key + "=VALUE); " + kMarkForm;
      return false;
    }
    arguments.push_back("--" + key + "=" + *item.value);
  }
  // A fitted text takes no size, not even the command's.
  if (given.count("--fit") != 0 && given.count("--size") == 0) texts.size.clear();

  std::reverse(arguments.begin(), arguments.end());
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& failure) {
    error = failure.what();
    return false;
  }
  if (!CheckMarkOptions(texts, mark, now, error)) return false;
  if (!DrawsSomething(mark)) {
    error = "nothing to draw: give text=... or image=...";
    return false;
  }
  return true;
}

bool ReadMarks(const MarkOptions& defaults, const MarkTexts& defaultTexts, const std::string& marksFile,
               const std::vector<std::string>& markTexts, std::time_t now, std::vector<MarkOptions>& marks,
               std::string& error) {
  marks.clear();
  if (!marksFile.empty()) {
    std::vector<std::vector<MarkItem>> listed;
    if (!ReadMarksFile(marksFile, listed, error)) {
      error = "--marks: " + error;
      return false;
    }
    const std::string name = std::filesystem::path(marksFile).filename().string();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      MarkOptions mark;
      if (!ReadMark(listed[i], defaults, defaultTexts, now, mark, error)) {
        error = "--marks: " + marksFile + ": mark " + std::to_string(i + 1) + ": " + error;
        return false;
      }
      mark.label = name + " mark " + std::to_string(i + 1);
      marks.push_back(std::move(mark));
    }
  }
  for (std::size_t i = 0; i < markTexts.size(); ++i) {
    const std::string label = "--mark " + std::to_string(i + 1);
    std::vector<MarkItem> items;
    MarkOptions mark;
    if (!SplitMarkItems(markTexts[i], items, error) || !ReadMark(items, defaults, defaultTexts, now, mark, error)) {
      // A long mark is shown by its start: the message must stay a line.
      constexpr std::size_t kShown = 80;
      const std::string& text = markTexts[i];
      error = label + " '" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "': " + error;
      return false;
    }
    mark.label = label;
    marks.push_back(std::move(mark));
  }
  return true;
}

}  // namespace qel::engine

// Marks files through nlohmann-json and toml++: each mark becomes the KEY=VALUE items of a --mark, so
// that the keys and values are then read exactly as --mark reads them.
#include "engine/options/marks_file.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "engine/base/input_files.h"
#include "engine/base/lowercase.h"
#include "include/WatermarkTextLimits.h"

namespace qel::engine {
namespace {

// Reads a marks file into one list of key and value texts per mark. ReadMarksFile loads the
// content up to a size limit, KindOf picks the format, and ReadJson or ReadToml checks the shape
// and appends to the caller's list. Only the structure and the value types are judged here; an
// unknown key or a value out of range passes through as text. The caller's list is cleared once at
// the start and filled as marks are read, so after a failure it may still hold the marks before
// the bad one.
enum class Kind { Json, Toml };

// A dot before the last slash belongs to a folder, so "v1.2/marks" has no extension. The result is
// lower case and without the dot: "A.JSON" gives "json".
std::string ExtensionOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lowercase(path.substr(dot + 1));
}

// By the extension; else '{' or a '[' that opens no TOML table header is JSON.
Kind KindOf(const std::string& path, const std::string& content) {
  const std::string extension = ExtensionOf(path);
  if (extension == "json") return Kind::Json;
  if (extension == "toml") return Kind::Toml;
  const auto first = content.find_first_not_of(" \t\r\n");
  // Blank content goes to the TOML reader, which parses it as an empty table and then refuses it
  // for having no mark key.
  if (first == std::string::npos) return Kind::Toml;
  if (content[first] == '{') return Kind::Json;
  if (content[first] != '[') return Kind::Toml;
  // A '[' opens both formats, so the next character that is not a space decides: "[[mark]]" is
  // TOML, while "[{" and "[]" are JSON. The cast to unsigned char is needed because isalpha is
  // undefined for negative values.
  const auto second = content.find_first_not_of(" \t\r\n", first + 1);
  if (second == std::string::npos) return Kind::Json;
  const char c = content[second];
  return c == '[' || std::isalpha(static_cast<unsigned char>(c)) || c == '_' ? Kind::Toml : Kind::Json;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.5 gives "0.5" and 48.0 gives "48". That form fits well within 64
// characters, so the error code is not looked at.
std::string NumberText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

const char* kValueKinds = "give a string, a number or true/false";

// Returns false in every case, so that a reader can set the message and leave in one statement.
// mark counts from 1; the readers add one to their index.
bool TypeError(const std::string& path, std::size_t mark, const std::string& key, const std::string& what,
               std::string& error) {
  error = path + ": mark " + std::to_string(mark) + ": " + key + ": " + what + " is not a value (" + kValueKinds + ")";
  return false;
}

bool ReadJson(const std::string& path, const std::string& content, std::vector<std::vector<MarkItem>>& marks,
              std::string& error) {
  // The ordered variant keeps the keys as the file has them, so the items come out in the written
  // order.
  nlohmann::ordered_json root;
  try {
    root = nlohmann::ordered_json::parse(content);
  } catch (const nlohmann::json::exception& failure) {
    error = path + ": not valid JSON: " + failure.what();
    return false;
  }
  // list points at the array wherever it is: the root itself, or the value under "marks". It
  // points into root, so root has to outlive the loop.
  const nlohmann::ordered_json* list = &root;
  if (root.is_object()) {
    if (root.size() != 1 || !root.contains("marks")) {
      error = path + ": a JSON marks file is a list of marks, or an object with only \"marks\": [...]";
      return false;
    }
    list = &root["marks"];
  }
  if (!list->is_array()) {
    error = path + ": \"marks\" is not a list of marks";
    return false;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const nlohmann::ordered_json& entry = (*list)[i];
    if (!entry.is_object()) {
      error = path + ": mark " + std::to_string(i + 1) + " is not an object of keys and values";
      return false;
    }
    std::vector<MarkItem> items;
    for (const auto& [key, value] : entry.items()) {
      if (value.is_string()) items.push_back({key, value.get<std::string>()});
      else if (value.is_boolean()) items.push_back({key, std::string(value.get<bool>() ? "true" : "false")});
      else if (value.is_number_integer()) items.push_back({key, value.dump()});
      else if (value.is_number_float()) items.push_back({key, NumberText(value.get<double>())});
      else return TypeError(path, i + 1, key, value.is_array() ? "a list" : value.is_object() ? "an object" : "null", error);
    }
    // An empty object still counts as a mark here, with no items.
    marks.push_back(std::move(items));
  }
  return true;
}

bool ReadToml(const std::string& path, const std::string& content, std::vector<std::vector<MarkItem>>& marks,
              std::string& error) {
  toml::table root;
  try {
    root = toml::parse(content, path);
  } catch (const toml::parse_error& failure) {
    std::ostringstream where;
    where << failure.source().begin;
    error = path + ": not valid TOML (" + where.str() + "): " + std::string(failure.description());
    return false;
  }
  // Repeated [[mark]] headers collect into one array under a single key, which is why the root
  // must hold exactly one entry. "marks" is accepted as that key too.
  const char* listKey = root.contains("mark") ? "mark" : "marks";
  if (root.size() != 1 || !root.contains(listKey)) {
    error = path + ": a TOML marks file holds only [[mark]] tables";
    return false;
  }
  const toml::array* list = root[listKey].as_array();
  // A single-bracket [mark] makes a table and not an array, and ends here.
  if (list == nullptr) {
    error = path + ": '" + listKey + "' is not a list of [[mark]] tables";
    return false;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const toml::table* entry = (*list)[i].as_table();
    if (entry == nullptr) {
      error = path + ": mark " + std::to_string(i + 1) + " is not a table of keys and values";
      return false;
    }
    std::vector<MarkItem> items;
    // toml++ keeps a table sorted by key, so the items arrive in key order, not in the order of
    // the file.
    for (const auto& [name, value] : *entry) {
      const std::string key(name.str());
      if (const auto* text = value.as_string()) items.push_back({key, text->get()});
      else if (const auto* flag = value.as_boolean()) items.push_back({key, std::string(flag->get() ? "true" : "false")});
      else if (const auto* whole = value.as_integer()) items.push_back({key, std::to_string(whole->get())});
      else if (const auto* real = value.as_floating_point()) items.push_back({key, NumberText(real->get())});
      else return TypeError(path, i + 1, key, value.is_array() ? "a list" : value.is_table() ? "a table" : "a date or time", error);
    }
    marks.push_back(std::move(items));
  }
  return true;
}

}  // namespace

bool ReadMarksFile(const std::string& path, std::vector<std::vector<MarkItem>>& marks, std::string& error) {
  marks.clear();
  if (std::string reason; !CheckInputFile(path, reason)) {
    error = path + ": " + reason;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  // Read no more than the largest file that may be a marks file, and one byte to tell it is larger.
  std::string content;
  char piece[1 << 16];
  // The last read usually comes up short and fails, yet gcount still tells how many bytes arrived,
  // so they are appended before the loop ends. The limit is tested before each read, so content
  // passes it by at most one 64 KiB piece, which is enough for the size check below.
  while (content.size() <= kLargestMarksFile && (in.read(piece, sizeof piece) || in.gcount() > 0))
    content.append(piece, static_cast<std::size_t>(in.gcount()));
  // Reaching the end of the file sets only the eof and fail bits; bad means the reading itself
  // broke, and the content may be cut short.
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  if (content.size() > kLargestMarksFile) {
    error = path + ": larger than " + std::to_string(kLargestMarksFile >> 20) +
            " MiB, more than any list of marks needs (a text has at most " + std::to_string(kLongestWatermarkText) +
            " characters)";
    return false;
  }
  const bool read = KindOf(path, content) == Kind::Json ? ReadJson(path, content, marks, error)
                                                         : ReadToml(path, content, marks, error);
  if (!read) return false;
  // A valid but empty list, such as [] or {"marks": []}, passes the readers and is refused here.
  if (marks.empty()) {
    error = path + ": holds no marks";
    return false;
  }
  return true;
}

}  // namespace qel::engine

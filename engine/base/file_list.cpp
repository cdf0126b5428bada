// Reading a list of input paths.
#include "engine/base/file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qel::engine {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadFileList(const std::string& source, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> owned;
  std::FILE* file = stdin;
  if (source != "-") {
    owned.reset(std::fopen(source.c_str(), "rb"));
    if (!owned) {
      error = "cannot read " + source + ": " + std::strerror(errno);
      return false;
    }
    file = owned.get();
  }
  const char separator = nulSeparated ? '\0' : '\n';
  std::string entry;
  auto finish = [&] {
    if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) paths.push_back(entry);
    entry.clear();
  };
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (static_cast<char>(c) == separator) {
      finish();
    } else if (c == 0) {
      error = std::string(source == "-" ? "standard input" : source) + " holds a NUL byte: give -0 for a NUL-separated list";
      return false;
    } else {
      entry.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(file)) {
    error = "cannot read " + std::string(source == "-" ? "standard input" : source) + ": " + std::strerror(errno);
    return false;
  }
  finish();
  return true;
}

}  // namespace qel::engine

// Per-file watermark texts: --text may hold fields in braces ({name}, {width}, {date:%Y},
// {exif:Artist|unknown}, {pdf:Title|untitled}, ...) that are filled in for each file before the text goes to the plug-in.
// The template is checked once, before any file is touched; filling it in cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qel::engine {

// What the fields of one file are made from.
struct TemplateContext {
  std::string input;     // the input path as given or found
  std::size_t number = 0;  // its place in the batch, from 1
  std::uint32_t width = 0;  // the page as drawn on (upright)
  std::uint32_t height = 0;
  int page = 1;
  int pages = 1;
  const std::vector<std::uint8_t>* exif = nullptr;  // the input's EXIF block, or null
  // A PDF document's Info fields by their key without the slash ("Title", "Author"), or null.
  const std::map<std::string, std::string>* documentInfo = nullptr;
};

class TextTemplate {
 public:
  // Reads the fields of text. False with a message (naming the field and what is accepted) for an
  // unknown field, an unknown EXIF tag, a field given an argument it does not take, or a brace left
  // open. now is the time that {date} shows for every file of the run.
  bool Parse(const std::string& text, std::time_t now, std::string& error);

  // True when the text holds a field (and so differs from file to file).
  bool HasFields() const;
  // The text for one file. A value that is missing (an EXIF tag the file lacks, an unset variable,
  // a time that cannot be read) is the field's fallback after |, or empty.
  std::string Expand(const TemplateContext& context) const;

  // The first field whose value needs the page read ({width}, {height}, {pages}, {exif:TAG}), as
  // written, or empty.
  std::string FirstPageField() const;
  bool HasPageNumber() const;  // {page}
  // The text as a file name: each field's '/' becomes '_', and a value "." or ".." becomes "_", so
  // that no value moves the file elsewhere; split at each {page}, which the caller fills in.
  // extension, when not empty, is what {ext} gives (the output's) instead of the input's.
  std::vector<std::string> ExpandAsPathParts(const TemplateContext& context, const std::string& extension) const;

 private:
  enum class Field { Literal, Name, Stem, Ext, Dir, Width, Height, Page, Pages, Number, Date, Mtime, Exif, Env, Pdf };
  struct Piece {
    Field field = Field::Literal;
    std::string text;      // the literal, the time format, the EXIF tag or the variable's name
    std::string fallback;  // after |
  };
  std::string Value(const Piece& piece, const TemplateContext& context, bool& found) const;

  std::vector<Piece> pieces_;
  std::time_t now_ = 0;
};

// The fields, for --help and messages.
const char* TemplateFieldList();

}  // namespace qel::engine

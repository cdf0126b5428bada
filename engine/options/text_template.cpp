// Parsing and filling in the text template. {{ and }} stand for a brace of their own.
#include "engine/options/text_template.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {
namespace {

// Turns a text with {field} parts into pieces once and fills them in for each file. Parse checks
// the syntax and the names and stores literals and fields in pieces_, in text order; Expand and
// ExpandAsPathParts then ask Value for each piece and use its fallback when there is nothing to
// show. The other methods only inspect the pieces, so Parse has to succeed before any of them is
// of use. The time given to Parse is kept in now_, so {date} is the same for every file.
constexpr const char* kDefaultTimeFormat = "%Y-%m-%d";

std::string FormatTime(std::time_t when, const std::string& format) {
  std::tm local{};
  // An unconvertible time gives an empty text, and so does a result that does not fit the buffer,
  // because strftime then returns 0. Both lead to the field's fallback.
  if (localtime_r(&when, &local) == nullptr) return {};
  char buffer[512];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return std::string(buffer, length);
}

}  // namespace

const char* TemplateFieldList() {
  return "{name} {stem} {ext} {dir} {width} {height} {page} {pages} {n} {date} {date:FORMAT} {year} "
         "{mtime} {mtime:FORMAT} {exif:TAG} {env:NAME} {pdf:FIELD} (a PDF's Title, Author, Subject, Keywords, Creator, "
         "Producer), each with an optional |fallback; {{ and }} for braces";
}

bool TextTemplate::Parse(const std::string& text, std::time_t now, std::string& error) {
  pieces_.clear();
  now_ = now;
  std::string literal;
  // Ends the current run of literal text. An empty run adds no piece, so neighbouring fields have
  // nothing between them.
  auto flush = [&] {
    if (!literal.empty()) pieces_.push_back(Piece{Field::Literal, literal, {}});
    literal.clear();
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // Doubled braces must be tested before a field is looked for: "{{n}}" gives the literal "{n}",
    // and "{{{n}}}" gives the number between braces. A single '}' outside a field is taken as it
    // stands.
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      literal.push_back(c);
      ++at;
      continue;
    }
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    // The first '}' ends the field, so neither an argument nor a fallback can contain one.
    const std::size_t close = text.find('}', at);
    if (close == std::string::npos) {
      error = "a '{' at character " + std::to_string(at + 1) + " is not closed (write {{ for a brace itself)";
      return false;
    }
    const std::string inside = text.substr(at + 1, close - at - 1);
    const std::string whole = "{" + inside + "}";
    if (inside.find('{') != std::string::npos) {
      error = whole + ": fields do not nest (write {{ for a brace itself)";
      return false;
    }
    Piece piece;
    std::string body = inside;
    // The fallback is cut off before the ':' is looked for, so it may contain colons itself.
    // "{env:USER|guest}" gives the name env, the argument USER and the fallback guest.
    if (const auto bar = body.find('|'); bar != std::string::npos) {
      piece.fallback = body.substr(bar + 1);
      body.erase(bar);
    }
    std::string name = body, argument;
    // Only the first colon separates, so "{date:%H:%M}" keeps the whole format "%H:%M".
    const auto colon = body.find(':');
    if (colon != std::string::npos) {
      name = body.substr(0, colon);
      argument = body.substr(colon + 1);
    }
    static const struct {
      const char* name;
      Field field;
    } kPlain[] = {{"name", Field::Name},   {"stem", Field::Stem},     {"ext", Field::Ext},   {"dir", Field::Dir},
                  {"width", Field::Width}, {"height", Field::Height}, {"page", Field::Page}, {"pages", Field::Pages},
                  {"n", Field::Number}};
    bool known = false;
    for (const auto& plain : kPlain) {
      if (name != plain.name) continue;
      // Tests for the colon and not for the argument, so "{name:}" is refused as well.
      if (colon != std::string::npos) {
        error = whole + ": {" + name + "} takes no ':' argument";
        return false;
      }
      piece.field = plain.field;
      known = true;
    }
    if (name == "date" || name == "mtime" || name == "year") {
      if (name == "year" && colon != std::string::npos) {
        error = whole + ": {year} takes no ':' argument (use {date:FORMAT})";
        return false;
      }
      // {year} is a date with the fixed format "%Y" and has no field kind of its own.
      piece.field = name == "mtime" ? Field::Mtime : Field::Date;
      piece.text = name == "year" ? "%Y" : colon == std::string::npos ? kDefaultTimeFormat : argument;
      // Refuses "{date:}", whose argument is empty. The length bound applies to the format; the
      // text made from it is limited separately by the buffer in FormatTime.
      if (piece.text.empty() || piece.text.size() > 200) {
        error = whole + ": the time format after ':' must be 1 to 200 characters of strftime, such as %Y-%m-%d";
        return false;
      }
      known = true;
    } else if (name == "exif") {
      // The tag is checked while parsing, so a misspelt one is reported before any file is filled
      // in. A file without the tag is a different case and gets the fallback.
      if (!codecs::IsExifTextTag(argument)) {
        error = whole + ": '" + argument + "' is not an EXIF tag this reads; one of " + codecs::ExifTextTagNames();
        return false;
      }
      piece.field = Field::Exif;
      piece.text = argument;
      known = true;
    } else if (name == "env") {
      // Only the form of the name is checked. The variable itself is read when the text is filled
      // in, and an unset one is no error.
      if (argument.empty() || argument.find('=') != std::string::npos) {
        error = whole + ": give a variable's name, as in {env:USER}";
        return false;
      }
      piece.field = Field::Env;
      piece.text = argument;
      known = true;
    } else if (name == "pdf") {
      static const char* const kInfo[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
      if (std::find(std::begin(kInfo), std::end(kInfo), argument) == std::end(kInfo)) {
        error = whole + ": '" + argument + "' is not a PDF field this reads; one of Title, Author, Subject, Keywords, "
                "Creator, Producer";
        return false;
      }
      piece.field = Field::Pdf;
      piece.text = argument;
      known = true;
    }
    if (!known) {
      error = whole + " is not a field; the fields are " + std::string(TemplateFieldList());
      return false;
    }
    // The literal text before the field has to be stored first, or the pieces would be out of
    // order.
    flush();
    pieces_.push_back(std::move(piece));
    // Continues at the closing brace, which the loop's own step then passes.
    at = close;
  }
  flush();
  return true;
}

// A text with only doubled braces has no fields, although it still has to go through Expand to
// become single ones.
bool TextTemplate::HasFields() const {
  for (const Piece& piece : pieces_)
    if (piece.field != Field::Literal) return true;
  return false;
}

// A case that returns has found its value; a case that breaks out of the switch reaches the end,
// where found becomes false.
std::string TextTemplate::Value(const Piece& piece, const TemplateContext& context, bool& found) const {
  namespace fs = std::filesystem;
  found = true;
  const fs::path path(context.input);
  switch (piece.field) {
    case Field::Literal: return piece.text;
    case Field::Name: return path.filename().string();
    case Field::Stem: return path.stem().string();
    case Field::Ext: {
      const std::string extension = path.extension().string();
      // Drops the dot. A name without an extension gives an empty text, which both callers replace
      // with the fallback.
      return extension.empty() ? extension : extension.substr(1);
    }
    case Field::Dir: {
      const std::string folder = path.parent_path().string();
      return folder.empty() ? "." : folder;
    }
    case Field::Width: return std::to_string(context.width);
    case Field::Height: return std::to_string(context.height);
    case Field::Page: return std::to_string(context.page);
    case Field::Pages: return std::to_string(context.pages);
    case Field::Number: return std::to_string(context.number);
    case Field::Date: return FormatTime(now_, piece.text);
    case Field::Mtime: {
      struct stat info {};
      if (stat(context.input.c_str(), &info) != 0) break;
      return FormatTime(info.st_mtime, piece.text);
    }
    case Field::Exif: {
      std::string value;
      if (context.exif == nullptr || !codecs::ReadExifText(*context.exif, piece.text, value) || value.empty()) break;
      return value;
    }
    case Field::Pdf: {
      if (context.documentInfo == nullptr) break;
      const auto value = context.documentInfo->find(piece.text);
      if (value == context.documentInfo->end() || value->second.empty()) break;
      return value->second;
    }
    case Field::Env: {
      const char* value = std::getenv(piece.text.c_str());
      // A variable set to nothing counts as unset, so the fallback applies to both.
      if (value == nullptr || *value == '\0') break;
      return value;
    }
  }
  found = false;
  return {};
}

std::string TextTemplate::Expand(const TemplateContext& context) const {
  std::string text;
  for (const Piece& piece : pieces_) {
    bool found = false;
    const std::string value = Value(piece, context, found);
    text += found && !value.empty() ? value : piece.fallback;
  }
  return text;
}

// Goes by text order and leaves out the fallback: "{height|?} {width}" gives "{height}". {page} is
// not reported here; HasPageNumber answers for it.
std::string TextTemplate::FirstPageField() const {
  for (const Piece& piece : pieces_) {
    switch (piece.field) {
      case Field::Width: return "{width}";
      case Field::Height: return "{height}";
      case Field::Pages: return "{pages}";
      case Field::Exif: return "{exif:" + piece.text + "}";
      default: break;
    }
  }
  return {};
}

bool TextTemplate::HasPageNumber() const {
  for (const Piece& piece : pieces_)
    if (piece.field == Field::Page) return true;
  return false;
}

std::vector<std::string> TextTemplate::ExpandAsPathParts(const TemplateContext& context,
                                                         const std::string& extension) const {
  // Each {page} starts a new part, so "a-{page}.png" gives "a-" and ".png", and there is one part
  // more than there are page fields. The first part exists from the start, so that parts.back() is
  // valid. A fallback on {page} has no effect here.
  std::vector<std::string> parts(1);
  for (const Piece& piece : pieces_) {
    if (piece.field == Field::Page) {
      parts.emplace_back();
      continue;
    }
    bool found = false;
    // A given extension replaces the one of the input file, for an output in another format.
    std::string value = piece.field == Field::Ext && !extension.empty() ? extension : Value(piece, context, found);
    if (piece.field == Field::Ext && !extension.empty()) found = true;
    if (!found || value.empty()) value = piece.fallback;
    // Slashes in the literal text stay, so the template can name folders, but a field's value must
    // not add path levels: "a/b" becomes "a_b". This comes after the fallback is chosen, so a
    // fallback is treated alike. {dir} of a file without a folder is "." and therefore becomes
    // "_".
    if (piece.field != Field::Literal) {
      std::replace(value.begin(), value.end(), '/', '_');
      if (value == "." || value == "..") value = "_";
    }
    parts.back() += value;
  }
  return parts;
}

}  // namespace qel::engine

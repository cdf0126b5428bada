// ChooseFont: a file is described by FreeType (so that a file that is not a font is refused with
// the reason), added through GDI's private-font call, and its family read back through the same
// matching the stand-ins draw with; a name is looked up among the installed families.
#include "engine/options/font_choice.h"
#include "engine/base/lowercase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/fonts/font_files.h"
#include "host/fonts/installed_fonts.h"
#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi.h"

namespace qel::engine {
namespace {

// A face name is held in 32 UTF-16 units, as the platform's logical fonts hold it.
constexpr std::size_t kFaceNameUnits = 32;

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The face drawn for a name that is not installed: the one its logical font is matched to.
std::string SubstituteFamily(const std::string& name, bool bold, bool italic) {
  const std::string family = fonts::MatchedFamily({name, bold, italic});
  return family.empty() ? std::string("no face at all") : family;
}

bool ChooseFontFile(const std::string& path, int index, const std::string& prefix, FontChoice& choice,
                    std::string& error) {
  const std::string option = "--font: " + path + ": ";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = option + (errno == ENOENT ? std::string("no such file") : std::string("cannot be opened: ") + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = option + (S_ISDIR(info.st_mode) ? "is a folder, not a font file" : "is not a regular file");
    return false;
  }
  fonts::FontFileFace face;
  const fonts::FontFileStatus status = fonts::DescribeFontFile(path, index, face);
  if (status == fonts::FontFileStatus::NoSuchFace) {
    error = "--font-index: " + std::to_string(index) + ": " + path + " holds " + std::to_string(face.faces) +
            (face.faces == 1 ? " face (index 0)" : " faces (index 0 to " + std::to_string(face.faces - 1) + ")");
    return false;
  }
  if (status != fonts::FontFileStatus::Ok) {
    error = option + fonts::DescribeStatus(status);
    return false;
  }
  if (fonts::Utf8ToUtf16(prefix + face.family).size() > kFaceNameUnits) {
    error = option + "its family name '" + face.family + "' is longer than the " + std::to_string(kFaceNameUnits) +
            " characters a face name holds";
    return false;
  }
  // fontconfig records the file by its full name; give it that name.
  std::unique_ptr<char, decltype(&std::free)> full(realpath(path.c_str(), nullptr), &std::free);
  const std::u16string wide = fonts::Utf8ToUtf16(full ? full.get() : path);
  if (AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr) <= 0) {
    error = option + "the font engine cannot read it";
    return false;
  }
  choice.faceName = prefix + face.family;
  return true;
}

}  // namespace

bool IsFontFilePath(const std::string& value) {
  if (value.find('/') != std::string::npos) return true;
  const std::string lower = Lowercase(value);
  return EndsWith(lower, ".ttf") || EndsWith(lower, ".otf") || EndsWith(lower, ".ttc") || EndsWith(lower, ".otc");
}

bool ChooseFont(const std::string& value, const std::optional<int>& faceIndex, bool bold, bool italic,
                FontChoice& choice, std::string& error) {
  choice = FontChoice{};
  // A leading @ asks for the vertical use of the face, file or name alike.
  const bool vertical = !value.empty() && value.front() == '@';
  const std::string prefix = vertical ? "@" : "";
  const std::string named = vertical ? value.substr(1) : value;
  if (IsFontFilePath(named)) return ChooseFontFile(named, faceIndex.value_or(0), prefix, choice, error);
  if (faceIndex) {
    error = "--font-index: only for a font file given to --font (such as a .ttc collection), not a face name";
    return false;
  }
  choice.faceName = value;
  // The plug-in holds the face name in 32 units; what it looks up is that much of the name.
  const std::u16string wide = fonts::Utf8ToUtf16(named);
  const std::u16string held = wide.substr(0, kFaceNameUnits - prefix.size());
  const std::string lookedUp = fonts::Utf16ToUtf8(held.data(), held.size());
  if (fonts::IsFamilyInstalled(lookedUp)) return true;
  const std::string substitute = SubstituteFamily(lookedUp, bold, italic);
  if (held.size() < wide.size() && fonts::IsFamilyInstalled(named))
    choice.notice = "the face name '" + named + "' is longer than " + std::to_string(kFaceNameUnits) +
                    " characters; drawing with '" + substitute + "' instead";
  else
    choice.notice = "the face '" + named + "' is not installed; drawing with '" + substitute +
                    "' instead (qel fonts lists the installed faces)";
  return true;
}

}  // namespace qel::engine

// The face that `--font` names, made ready before any page is read: a font file is checked and
// added as a private font (its family name is then the face name the plug-in is given); a face
// name that is not installed is reported with the face drawn instead.
#pragma once

#include <optional>
#include <string>

namespace qel::engine {

// True when a --font value names a file rather than a face: it has a '/' or ends in .ttf, .otf,
// .ttc or .otc (in any case).
bool IsFontFilePath(const std::string& value);

struct FontChoice {
  std::string faceName;  // what the plug-in is given (with the leading @ kept for vertical text)
  std::string notice;    // one line for the user when the face drawn is not the one asked for
};

// Resolves the --font value (and --font-index, only for files). False with a message naming the
// file and why it cannot be used; the caller then exits with 2.
bool ChooseFont(const std::string& value, const std::optional<int>& faceIndex, bool bold, bool italic,
                FontChoice& choice, std::string& error);

}  // namespace qel::engine

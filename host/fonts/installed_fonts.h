// The installed fonts as a program sees them, without FreeType's types: which families there are,
// which family a request is drawn with, and font files added for this process only.
#pragma once

#include <string>
#include <vector>

namespace qel::fonts {

struct FaceRequest {
  std::string family;  // UTF-8; empty asks for sans-serif
  bool bold = false;
  bool italic = false;
};

// True when some installed font has this family name (compared without regard to case).
bool IsFamilyInstalled(const std::string& family);

// Every family name of the installed fonts (a face may have several, such as a localised one),
// once each, sorted; the families that IsFamilyInstalled accepts.
std::vector<std::string> InstalledFamilies();

// The family name of the face a request is matched to (another family when the one asked for is
// not installed); empty when no face can be opened.
std::string MatchedFamily(const FaceRequest& request);
// The file and face index of that face; false when no face can be opened.
bool MatchedFile(const FaceRequest& request, std::string& file, int& index);

// Adds the faces of a font file to this process's fonts, as if installed (all faces of a
// collection). Returns how many faces were added (0 when fontconfig cannot read the file). A family
// that a private file brings is then matched among the private faces first, so that the file's
// face is drawn even when an installed font has the same family name.
int AddPrivateFontFile(const std::string& utf8Path);

}  // namespace qel::fonts

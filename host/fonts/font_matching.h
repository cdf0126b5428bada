// Finding installed faces through fontconfig: by family name, weight and slant, by the characters
// a face must have, and whether a family is installed at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fonts/font_face.h"

namespace qel::fonts {

struct FaceRequest {
  std::string family;  // UTF-8; empty asks for sans-serif
  bool bold = false;
  bool italic = false;
};

// The installed face that best matches the request; fontconfig substitutes another family when the
// family is not installed. Null only when no face at all can be opened.
FacePtr MatchFace(const FaceRequest& request);

// True when some installed font has this family name (compared without regard to case).
bool IsFamilyInstalled(const std::string& family);

// A face that has the code point, preferring the request's style and a sans-serif design (and colour
// glyphs when asked); null when no installed face has it. Answers are cached per request.
FacePtr FindFaceWithCodePoint(std::uint32_t codePoint, bool bold, bool italic, bool preferColour = false);

// The installed face that has the most of the code points (all of them when one can), preferring
// the request's family and style; null when none has any.
FacePtr FindFaceCovering(const std::vector<std::uint32_t>& codePoints, const FaceRequest& preferred);

}  // namespace qel::fonts

// Finding installed faces through fontconfig: by family name, weight and slant, by the characters
// a face must have (the installed families and private font files: installed_fonts.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fonts/font_face.h"
#include "host/fonts/installed_fonts.h"

namespace qel::fonts {

// The installed face that best matches the request; fontconfig substitutes another family when the
// family is not installed. Null only when no face at all can be opened.
FacePtr MatchFace(const FaceRequest& request);


// A face that has the code point, preferring the request's style and a sans-serif design (and colour
// glyphs when asked); null when no installed face has it. Answers are cached per request.
FacePtr FindFaceWithCodePoint(std::uint32_t codePoint, bool bold, bool italic, bool preferColour = false);

// The installed face that has the most of the code points (all of them when one can), preferring
// the request's family and style; null when none has any.
FacePtr FindFaceCovering(const std::vector<std::uint32_t>& codePoints, const FaceRequest& preferred);

}  // namespace qel::fonts

// Font files given by path rather than by family: what FreeType says a file holds (how many faces,
// the family name of one of them), so that a caller can check a file before it adds it as a private font.
#pragma once

#include <string>

namespace qel::fonts {

enum class FontFileStatus {
  Ok,
  Unreadable,   // the file cannot be opened or read
  NotAFont,     // not a TrueType or OpenType font (nor a collection of them)
  NoSuchFace,   // the face index is beyond the faces the file holds
  NoOutlines,   // the face holds only bitmaps, which cannot be scaled and turned
};

struct FontFileFace {
  int faces = 0;       // faces in the file (more than one for a collection)
  std::string family;  // the family name of the face asked for, as FreeType reads it
  std::string style;   // its style name ("Regular", "Bold Italic", ...)
};

// Reads the face at index of a font file. Only TrueType and OpenType outlines (and collections of
// them) are accepted: the text engine shapes with HarfBuzz, which reads those formats only.
FontFileStatus DescribeFontFile(const std::string& utf8Path, int index, FontFileFace& face);
const char* DescribeStatus(FontFileStatus status);

}  // namespace qel::fonts

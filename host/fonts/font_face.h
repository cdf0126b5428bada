// Font faces of the font engine that GDI, GDI+ text and font linking share: one FreeType face and
// one HarfBuzz font per font file, opened once per process and kept for its life.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace qel::fonts {

// One face of one font file. The FreeType face is used under FaceLock (FreeType faces are not
// thread-safe); the HarfBuzz font is scaled in font units (its scale is the units per em).
class FontFace {
 public:
  FontFace(FT_Face face, hb_font_t* shaper, std::string file, int index);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face face() const { return face_; }
  hb_font_t* shaper() const { return shaper_; }
  const std::string& file() const { return file_; }
  int index() const { return index_; }
  // The family name as the face names itself (FreeType's family name).
  const std::string& familyName() const { return familyName_; }
  int unitsPerEm() const { return unitsPerEm_; }
  // True for faces that hold only bitmaps (such as CBDT colour emoji): drawn from their strike.
  bool hasColourBitmaps() const { return colourBitmaps_; }
  bool isBold() const;
  bool isItalic() const;
  // Ascent, descent (positive, below the baseline) and line spacing in font units.
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  double lineSpacing() const { return lineSpacing_; }
  // The glyph of a code point, 0 when the face lacks it.
  std::uint32_t glyphFor(std::uint32_t codePoint) const;
  bool covers(std::uint32_t codePoint) const { return glyphFor(codePoint) != 0; }
  // Every code point of the Basic Multilingual Plane that the character map gives a glyph, ascending.
  const std::vector<std::uint16_t>& basicPlaneCodePoints() const;

 private:
  FT_Face face_;
  hb_font_t* shaper_;
  std::string file_;
  int index_;
  std::string familyName_;
  int unitsPerEm_;
  bool colourBitmaps_;
  double ascent_ = 0, descent_ = 0, lineSpacing_ = 0;
  mutable std::once_flag basicPlaneOnce_;
  mutable std::vector<std::uint16_t> basicPlane_;
};

using FacePtr = std::shared_ptr<const FontFace>;

// Held while a FreeType face is used for loading glyphs; one lock for the whole engine.
std::unique_lock<std::recursive_mutex> FaceLock();

// The face of a font file, opened on first use and cached; null when the file cannot be opened,
// std::bad_alloc thrown when memory runs out.
FacePtr OpenFace(const std::string& file, int index);

}  // namespace qel::fonts

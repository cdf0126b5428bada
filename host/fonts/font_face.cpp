// Opening font files with FreeType and HarfBuzz, once per file and face index.
#include "host/fonts/font_face.h"

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include FT_TRUETYPE_TABLES_H

namespace qel::fonts {
namespace {

// Opens font files and hands out shared faces that pair a FreeType face with a HarfBuzz font.
// OpenFace answers from its cache or builds both handles, and the FontFace made from them owns and
// releases both. One recursive mutex guards the cache, library creation and the character lookups,
// so a caller already holding FaceLock can still call glyphFor or OpenFace.
std::recursive_mutex& EngineMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The FreeType library of the process; made on first use, never closed (faces outlive callers).
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) made = nullptr;
    return made;
  }();
  return library;
}

}  // namespace

std::unique_lock<std::recursive_mutex> FaceLock() { return std::unique_lock<std::recursive_mutex>(EngineMutex()); }

FontFace::FontFace(FT_Face face, hb_font_t* shaper, std::string file, int index)
    : face_(face), shaper_(shaper), file_(std::move(file)), index_(index) {
  familyName_ = face_->family_name ? face_->family_name : "";
  // Bitmap-only faces can report 0 units per em; 1000 stands in, so later scaling never divides by
  // zero.
  unitsPerEm_ = face_->units_per_EM > 0 ? face_->units_per_EM : 1000;
  colourBitmaps_ = FT_HAS_FIXED_SIZES(face_) && !FT_IS_SCALABLE(face_);
  ascent_ = face_->ascender;
  // FreeType gives the descender as negative below the baseline: -200 becomes a descent of 200.
  descent_ = -static_cast<double>(face_->descender);
  // With no usable metrics the em is split 80/20: 1000 units give ascent 800 and descent 200.
  if (ascent_ <= 0 && descent_ <= 0) {
    ascent_ = unitsPerEm_ * 0.8;
    descent_ = unitsPerEm_ * 0.2;
  }
  lineSpacing_ = face_->height > 0 ? face_->height : ascent_ + descent_;
  // Lines never sit closer than the glyph extent: ascent 900, descent 300 and height 1000 give
  // 1200.
  if (lineSpacing_ < ascent_ + descent_) lineSpacing_ = ascent_ + descent_;
}

FontFace::~FontFace() {
  hb_font_destroy(shaper_);
  FT_Done_Face(face_);
}

bool FontFace::isBold() const { return (face_->style_flags & FT_STYLE_FLAG_BOLD) != 0; }
bool FontFace::isItalic() const { return (face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0; }

std::uint32_t FontFace::glyphFor(std::uint32_t codePoint) const {
  auto lock = FaceLock();
  return FT_Get_Char_Index(face_, codePoint);
}

const std::vector<std::uint16_t>& FontFace::basicPlaneCodePoints() const {
  std::call_once(basicPlaneOnce_, [this] {
    auto lock = FaceLock();
    FT_UInt glyph = 0;
    FT_ULong code = FT_Get_First_Char(face_, &glyph);
    // FreeType reports glyph 0 once the character map is exhausted, so an empty map yields an
    // empty list.
    while (glyph != 0) {
      if (code <= 0xFFFF) basicPlane_.push_back(static_cast<std::uint16_t>(code));
      code = FT_Get_Next_Char(face_, code, &glyph);
    }
    // Character maps are ordered by code already; keep the promise even for odd maps.
    std::sort(basicPlane_.begin(), basicPlane_.end());
    basicPlane_.erase(std::unique(basicPlane_.begin(), basicPlane_.end()), basicPlane_.end());
  });
  return basicPlane_;
}

FacePtr OpenFace(const std::string& file, int index) {
  auto lock = FaceLock();
  // The map holds a reference, so a face stays open after its callers drop theirs. Failures aren't
  // stored, so a later call tries the file again.
  static std::map<std::pair<std::string, int>, FacePtr> faces;
  const auto key = std::make_pair(file, index);
  if (auto found = faces.find(key); found != faces.end()) return found->second;

  FT_Library library = Library();
  if (library == nullptr) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (blob == nullptr) {
    FT_Done_Face(face);
    return nullptr;
  }
  hb_face_t* shapingFace = hb_face_create(blob, static_cast<unsigned>(index));
  // The HarfBuzz face keeps its own reference to the blob, as the font does to the face, so the
  // local ones are dropped at once.
  hb_blob_destroy(blob);
  hb_font_t* shaper = hb_font_create(shapingFace);
  hb_face_destroy(shapingFace);
  // Same fallback as in the constructor, so the shaper's scale equals unitsPerEm().
  const int unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  hb_font_set_scale(shaper, unitsPerEm, unitsPerEm);
  // Must follow the scaling, since an immutable font ignores later setters.
  hb_font_make_immutable(shaper);

  // The face owns both handles once made; until then they are freed here when memory runs out.
  std::shared_ptr<const FontFace> made;
  try {
    // If the constructor throws, ~FontFace doesn't run, so the handler has to free both handles.
    made = std::make_shared<const FontFace>(face, shaper, file, index);
  } catch (const std::bad_alloc&) {
    hb_font_destroy(shaper);
    FT_Done_Face(face);
    return nullptr;
  }
  faces.emplace(key, made);
  return made;
}

}  // namespace qel::fonts

// DescribeFontFile: the file's first four bytes say whether it is an sfnt font or collection, then
// FreeType opens it with face index -1 (to count the faces) and at the index asked.
#include "host/fonts/font_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qel::fonts {
namespace {

// Checks a font file in stages, each with its own status: a cheap look at the signature, a count
// of the faces, then the opening of the face asked for. Library and Face tie FreeType handles to
// scope and hold null after a failure, which callers test through get(). Each DescribeFontFile
// call that gets past the signature makes its own library, separate from the cached faces of the
// font engine, and closes it on return.
class Library {
 public:
  Library() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~Library() {
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// Must be destroyed before the Library it came from, because FT_Done_FreeType also frees the faces
// still open in it; declaring it later in the scope ensures that.
class Face {
 public:
  Face(FT_Library library, const std::string& path, FT_Long index) {
    if (FT_New_Face(library, path.c_str(), index, &face_) != 0) face_ = nullptr;
  }
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// TrueType (0x00010000 or 'true'), OpenType with CFF outlines ('OTTO') and collections ('ttcf').
bool HasSfntSignature(const unsigned char (&head)[4]) {
  static const unsigned char kSignatures[][4] = {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
  for (const auto& signature : kSignatures)
    if (std::memcmp(head, signature, 4) == 0) return true;
  return false;
}

FontFileStatus ReadSignature(const std::string& path, unsigned char (&head)[4]) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the file
  // type could be checked.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return FontFileStatus::Unreadable;
  struct stat info {};
  FontFileStatus status = FontFileStatus::Ok;
  // A directory can be opened for reading too, so the type is checked on the open descriptor. A
  // regular file shorter than four bytes counts as NotAFont.
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) status = FontFileStatus::Unreadable;
  else if (read(descriptor, head, 4) != 4) status = FontFileStatus::NotAFont;
  close(descriptor);
  return status;
}

}  // namespace

FontFileStatus DescribeFontFile(const std::string& utf8Path, int index, FontFileFace& face) {
  // Clears what an earlier call left, so a failure never shows another file's names.
  face = FontFileFace{};
  unsigned char head[4] = {};
  if (const FontFileStatus status = ReadSignature(utf8Path, head); status != FontFileStatus::Ok) return status;
  if (!HasSfntSignature(head)) return FontFileStatus::NotAFont;

  Library library;
  if (library.get() == nullptr) return FontFileStatus::Unreadable;
  {
    Face counting(library.get(), utf8Path, -1);
    if (counting.get() == nullptr) return FontFileStatus::NotAFont;
    // Set before the index is checked, so the count is there even with NoSuchFace: index 3 of a
    // three-face collection returns NoSuchFace with faces at 3.
    face.faces = static_cast<int>(counting.get()->num_faces);
  }
  // Negative indexes are stopped here because FreeType would take them as a request to count
  // faces, not to open one.
  if (index < 0 || index >= face.faces) return FontFileStatus::NoSuchFace;
  Face opened(library.get(), utf8Path, index);
  if (opened.get() == nullptr) return FontFileStatus::NotAFont;
  // Returns before the names are read, so family and style stay empty for a bitmap-only face.
  if (!FT_IS_SCALABLE(opened.get())) return FontFileStatus::NoOutlines;
  face.family = opened.get()->family_name ? opened.get()->family_name : "";
  face.style = opened.get()->style_name ? opened.get()->style_name : "";
  if (face.family.empty()) return FontFileStatus::NotAFont;
  return FontFileStatus::Ok;
}

const char* DescribeStatus(FontFileStatus status) {
  switch (status) {
    case FontFileStatus::Ok: return "ok";
    case FontFileStatus::Unreadable: return "cannot be read as a file";
    case FontFileStatus::NotAFont: return "is not a TrueType or OpenType font file (.ttf, .otf, .ttc)";
    case FontFileStatus::NoSuchFace: return "holds no face of that index";
    case FontFileStatus::NoOutlines: return "holds only bitmaps (no outlines to scale and turn)";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown font file status";
}

}  // namespace qel::fonts

// What GDI+ text objects hold: fonts (a family, a style and an em size in a unit), families, string
// formats and solid brushes, kept in the one object table (object_table.cpp) while they live, so
// that a stale pointer is refused and the last shut-down reclaims what is left. Private to
// host/gdiplus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/fonts/font_face.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/gdiplus.h"

namespace qel::gdiplus {

struct FontFamilyObject final : GpFontFamily {
  std::string name;  // UTF-8, as fontconfig names the family
  bool generic = false;
};

struct FontObject final : GpFont {
  std::string family;  // UTF-8
  INT style = FontStyleRegular;
  REAL emSize = 0;
  Unit unit = UnitPoint;
  fonts::FacePtr face;  // the family's face of this style
};

struct StringFormatObject final : GpStringFormat {
  INT flags = 0;
  LANGID language = 0;
  StringAlignment alignment = StringAlignmentNear;
};

struct SolidFillObject final : GpSolidFill {
  ARGB colour = 0;
};

// One string added to a path: its face (matched from the family and style), em in world units,
// the layout rectangle's corner and the direction.
struct PathString {
  std::u16string text;  // one line when the string was added with a centre or far alignment
  fonts::FacePtr face;
  double emSize = 0;
  bool bold = false;
  bool italic = false;
  bool vertical = false;
  double originX = 0;
  double originY = 0;
  AffineMatrix transform;  // what GdipTransformPath applied to the string's outlines since it was added
};

struct PathObject final : GpPath {
  FillMode fillMode = FillModeAlternate;
  std::vector<PathString> strings;
};

// A pen: its colour, its width in world units and how the segments of an outline are joined.
struct PenObject final : GpPen {
  ARGB colour = 0;
  REAL width = 1;
  LineJoin join = LineJoinMiter;
  REAL miterLimit = 10;
};

// Adopt* takes ownership and counts the object, Find* gives the live object or null (never made,
// disposed, or reclaimed by the last shut-down), Dispose* destroys it (false when the pointer is not
// a live object).
FontObject* AdoptFont(std::unique_ptr<FontObject> font);
FontObject* FindFont(const GpFont* font);
bool DisposeFont(const GpFont* font);
FontFamilyObject* AdoptFamily(std::unique_ptr<FontFamilyObject> family);
FontFamilyObject* FindFamily(const GpFontFamily* family);
// A live family or the generic sans-serif one.
FontFamilyObject* FindFamilyOrGeneric(const GpFontFamily* family);
bool DisposeFamily(const GpFontFamily* family);
StringFormatObject* AdoptStringFormat(std::unique_ptr<StringFormatObject> format);
StringFormatObject* FindStringFormat(const GpStringFormat* format);
bool DisposeStringFormat(const GpStringFormat* format);
SolidFillObject* AdoptSolidFill(std::unique_ptr<SolidFillObject> brush);
SolidFillObject* FindSolidFill(const GpBrush* brush);
bool DisposeSolidFill(const GpBrush* brush);
PathObject* AdoptPath(std::unique_ptr<PathObject> path);
PathObject* FindPath(const GpPath* path);
bool DisposePath(const GpPath* path);
PenObject* AdoptPen(std::unique_ptr<PenObject> pen);
PenObject* FindPen(const GpPen* pen);
bool DisposePen(const GpPen* pen);

// The em size in pixels of a font drawn on a context of the given resolution (dots per inch).
double PixelEmSize(const FontObject& font, double dpi);

}  // namespace qel::gdiplus

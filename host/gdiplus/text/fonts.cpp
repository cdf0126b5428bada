// GDI+ fonts and families: made from a GDI logical font (ANSI form), from the font selected into a
// device context, or from a family, an em size, a style and a unit. A family exists only for an
// installed face; the generic sans-serif family always exists.
#include <algorithm>
#include <cmath>
#include <limits>

#include "host/fonts/font_matching.h"
#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi_objects.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/text/text_objects.h"
#include "host/gdiplus/status_guard.h"

using namespace qel::gdiplus;
namespace fonts = qel::fonts;

namespace {

// Stands in for the bitmap's vertical resolution in GdipGetLogFontW when the context has no
// target.
constexpr double kScreenDpi = 96.0;

// A font of a matched face whose em is given in pixels (fonts from GDI are sized in device pixels).
Status MakePixelFont(const fonts::FacePtr& face, double pixelEm, INT style, GpFont** font) {
  // The negated comparison refuses a NaN em as well as zero and negative ones.
  if (!face || !(pixelEm > 0) || !std::isfinite(pixelEm)) return InvalidParameter;
  auto made = std::make_unique<FontObject>();
  made->family = face->familyName();
  // Only the bold and italic bits are kept; other style bits, such as underline, are dropped.
  made->style = style & FontStyleBoldItalic;
  made->emSize = static_cast<REAL>(pixelEm);
  made->unit = UnitPixel;
  // The face is matched again from its family name and the two style bits, as GdipCreateFont does,
  // so the face kept can differ from the one passed in.
  made->face = fonts::MatchFace({made->family, (style & FontStyleBold) != 0, (style & FontStyleItalic) != 0});
  // Without a match the passed face stays, so that the font has a face: PlaceGlyphs refuses a font
  // without one.
  if (!made->face) made->face = face;
  *font = AdoptFont(std::move(made));
  return Ok;
}

// Reduces GDI's weight scale to one bit: 600 and above is bold, 500 is not. Any non-zero italic
// byte counts as italic.
INT StyleOf(LONG weight, BYTE italic) {
  return (weight >= 600 ? FontStyleBold : 0) | (italic != 0 ? FontStyleItalic : 0);
}

// The face has to be matched first, since the em size is worked out from the logical font and that
// face together. An em that is not positive and finite then fails in MakePixelFont with
// InvalidParameter.
Status FontFromLogicalFont(const LOGFONTW& logical, GpFont** font) {
  fonts::FacePtr face = qel::gdi::MatchLogicalFont(logical);
  if (!face) return FontFamilyNotFound;
  return MakePixelFont(face, qel::gdi::PixelEmOf(logical, *face), StyleOf(logical.lfWeight, logical.lfItalic), font);
}

}  // namespace

Status GdipCreateFontFromLogfontA(HDC context, const LOGFONTA* logicalFont, GpFont** font) {
  return StatusOf([&]() -> Status {
    if (font == nullptr) return InvalidParameter;
    *font = nullptr;
    if (logicalFont == nullptr) return InvalidParameter;
    if (!IsStarted()) return GdiplusNotInitialized;
    // Fields not copied below stay zero. The copy goes field by field because the two structures
    // hold their face names in different character types.
    LOGFONTW wide{};
    wide.lfHeight = logicalFont->lfHeight;
    wide.lfWidth = logicalFont->lfWidth;
    wide.lfWeight = logicalFont->lfWeight;
    wide.lfItalic = logicalFont->lfItalic;
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end. The bytes are then taken as UTF-8.
    const std::size_t length = fonts::BoundedLength(logicalFont->lfFaceName, LF_FACESIZE);
    fonts::CopyTerminated(fonts::Utf8ToUtf16(std::string(logicalFont->lfFaceName, length)), wide.lfFaceName,
                          LF_FACESIZE);
    return FontFromLogicalFont(wide, font);
  });
}

Status GdipCreateFontFromDC(HDC context, GpFont** font) {
  return StatusOf([&]() -> Status {
    if (font == nullptr) return InvalidParameter;
    *font = nullptr;
    if (!IsStarted()) return GdiplusNotInitialized;
    LOGFONTW logical{};
    // A context whose selected font yields no logical font is reported as InvalidParameter, before
    // any matching is tried.
    if (!qel::gdi::LogicalFontOf(qel::gdi::SelectedFont(context), &logical)) return InvalidParameter;
    return FontFromLogicalFont(logical, font);
  });
}

// The way back from a font to a logical font. The graphics context is required because its
// target's resolution turns point and inch sizes into pixels.
Status GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logicalFont) {
  return StatusOf([&]() -> Status {
    FontObject* found = FindFont(font);
    if (found == nullptr || logicalFont == nullptr) return InvalidParameter;
    GraphicsObject* context = FindGraphics(graphics);
    if (context == nullptr) return InvalidParameter;
    const double dpi = context->target != nullptr ? context->target->dpiY : kScreenDpi;
    *logicalFont = LOGFONTW{};
    // An em past what LONG holds is given as the largest height (negating LONG's lowest is undefined).
    const double em = std::min(PixelEmSize(*found, dpi), static_cast<double>(std::numeric_limits<LONG>::max()));
    // A negative height tells GDI that the em is meant, not the cell height. A 12-point font at 96
    // dpi gives -16, and a 10-point one, 13.33 pixels, gives -13.
    logicalFont->lfHeight = -static_cast<LONG>(std::lround(em));
    // Only two weights come back: a font made from a logical weight of 600 is given as 700 here.
    logicalFont->lfWeight = (found->style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
    logicalFont->lfItalic = (found->style & FontStyleItalic) ? 1 : 0;
    logicalFont->lfCharSet = DEFAULT_CHARSET;
    fonts::CopyTerminated(fonts::Utf8ToUtf16(found->family), logicalFont->lfFaceName, LF_FACESIZE);
    return Ok;
  });
}

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family) {
  return StatusOf([&]() -> Status {
    if (family == nullptr) return InvalidParameter;
    *family = nullptr;
    if (name == nullptr) return InvalidParameter;
    if (!IsStarted()) return GdiplusNotInitialized;
    if (collection != nullptr) return NotImplemented;  // only the installed fonts are known
    const std::string wanted = fonts::Utf16ToUtf8(name, fonts::BoundedLength(name, LF_FACESIZE));
    // Asked before matching, so that a name with no installed family is refused whatever face the
    // matching would offer for it.
    if (!fonts::IsFamilyInstalled(wanted)) return FontFamilyNotFound;
    // The face only shows that the family can be served and is not kept. The family holds its
    // name, and GdipCreateFont matches again with the style wanted.
    fonts::FacePtr face = fonts::MatchFace({wanted, false, false});
    if (!face) return FontFamilyNotFound;
    auto made = std::make_unique<FontFamilyObject>();
    // The family keeps the name as asked when fontconfig knows it by another (a localised name).
    made->name = wanted;
    *family = AdoptFamily(std::move(made));
    return Ok;
  });
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  return StatusOf([&]() -> Status {
    if (family == nullptr) return InvalidParameter;
    *family = nullptr;
    if (!IsStarted()) return GdiplusNotInitialized;
    // One object for the process, never deleted and not counted among the caller's objects.
    static FontFamilyObject* generic = [] {
      // Every call returns this same address, by which FindAnyFamily and GdipDeleteFontFamily
      // recognise the generic family.
      static FontFamilyObject sansSerif;
      sansSerif.name = "";
      // Makes GdipCreateFont take the font's family name from the matched face instead of from
      // this object.
      sansSerif.generic = true;
      return &sansSerif;
    }();
    *family = generic;
    return Ok;
  });
}

namespace {
// Finds the generic family by address before asking FindFamily, and casts only a pointer that has
// proved equal to it. Null, and any pointer while GDI+ is not started, goes on to FindFamily.
FontFamilyObject* FindAnyFamily(const GpFontFamily* family) {
  GpFontFamily* generic = nullptr;
  if (family != nullptr && GdipGetGenericFontFamilySansSerif(&generic) == Ok && family == generic)
    return static_cast<FontFamilyObject*>(generic);
  return FindFamily(family);
}
}  // namespace

Status GdipDeleteFontFamily(GpFontFamily* family) {
  GpFontFamily* generic = nullptr;
  // Deleting the generic family succeeds and does nothing, since the one object is shared by the
  // whole process.
  if (family != nullptr && GdipGetGenericFontFamilySansSerif(&generic) == Ok && family == generic) return Ok;
  return DisposeFamily(family) ? Ok : InvalidParameter;
}

Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
  return StatusOf([&]() -> Status {
    if (font == nullptr) return InvalidParameter;
    *font = nullptr;
    FontFamilyObject* found = FindAnyFamily(family);
    // A NaN size fails the negated comparison, and an infinite one the finite test.
    if (found == nullptr || !(emSize > 0) || !std::isfinite(emSize)) return InvalidParameter;
    // UnitDisplay is refused here, although PixelEmSize has a case for it.
    if (unit != UnitWorld && unit != UnitPixel && unit != UnitPoint && unit != UnitInch) return InvalidParameter;
    if (!IsStarted()) return GdiplusNotInitialized;
    const bool bold = (style & FontStyleBold) != 0;
    const bool italic = (style & FontStyleItalic) != 0;
    // A family lacking the style is drawn with a slanted or emboldened outline of its regular face.
    fonts::FacePtr face = fonts::MatchFace({found->name, bold, italic});
    if (!face) return FontStyleNotFound;
    auto made = std::make_unique<FontObject>();
    // A font from the generic family is named after the face that was found, so GdipGetFamily and
    // GdipGetLogFontW report a real family name.
    made->family = found->generic ? face->familyName() : found->name;
    made->style = style & FontStyleBoldItalic;
    // Size and unit are stored as given. PixelEmSize converts them at each use, because the
    // resolution depends on the context drawn to.
    made->emSize = emSize;
    made->unit = unit;
    made->face = face;
    *font = AdoptFont(std::move(made));
    return Ok;
  });
}

Status GdipDeleteFont(GpFont* font) { return DisposeFont(font) ? Ok : InvalidParameter; }

// Makes a new family object at each call, which the caller deletes separately from the font. A
// font made from the generic family gives an ordinary family with the matched face's name, not the
// generic object.
Status GdipGetFamily(GpFont* font, GpFontFamily** family) {
  return StatusOf([&]() -> Status {
    if (family == nullptr) return InvalidParameter;
    *family = nullptr;
    const FontObject* found = FindFont(font);
    if (found == nullptr) return InvalidParameter;
    auto made = std::make_unique<FontFamilyObject>();
    made->name = found->family;
    *family = AdoptFamily(std::move(made));
    return Ok;
  });
}

// Gives at most the bold and italic bits, as MakePixelFont and GdipCreateFont mask off the others.
Status GdipGetFontStyle(GpFont* font, INT* style) {
  const FontObject* found = FindFont(font);
  if (found == nullptr || style == nullptr) return InvalidParameter;
  *style = found->style;
  return Ok;
}

namespace {

// A metric of the family's face of the style, in design units.
template <typename Metric>
Status FamilyMetric(const GpFontFamily* family, INT style, UINT16* value, Metric metric) {
  // The metric is read from the face matched to the style, so bold and regular can differ. It is
  // rounded and then held within 1 to 65535, so 0.3 gives 1, not 0, and a large value does not
  // wrap in 16 bits.
  return StatusOf([&]() -> Status {
    const FontFamilyObject* found = FindFamilyOrGeneric(family);
    if (found == nullptr || value == nullptr) return InvalidParameter;
    const fonts::FacePtr face =
        fonts::MatchFace({found->name, (style & FontStyleBold) != 0, (style & FontStyleItalic) != 0});
    if (!face) return FontStyleNotFound;
    *value = static_cast<UINT16>(std::clamp(std::lround(metric(*face)), 1L, 65535L));
    return Ok;
  });
}

}  // namespace

// The divisor for the other two metrics: an ascent of 1900 with an em height of 2048 is 1900 /
// 2048 * 16, about 14.8 pixels, at a 16-pixel em.
Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight) {
  return FamilyMetric(family, style, emHeight, [](const fonts::FontFace& face) { return double(face.unitsPerEm()); });
}

Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent) {
  return FamilyMetric(family, style, cellAscent, [](const fonts::FontFace& face) { return face.ascent(); });
}

Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing) {
  return FamilyMetric(family, style, lineSpacing, [](const fonts::FontFace& face) { return face.lineSpacing(); });
}

namespace qel::gdiplus {
// Gives code outside this file, and FamilyMetric above, access to the file-local lookup.
FontFamilyObject* FindFamilyOrGeneric(const GpFontFamily* family) { return FindAnyFamily(family); }
}  // namespace qel::gdiplus

namespace qel::gdiplus {

// Resolution counts only for physical units: at 96 dpi, 12 points are 16 pixels and half an inch
// is 48. World and pixel sizes come back unchanged, whatever dpi is.
double PixelEmSize(const FontObject& font, double dpi) {
  switch (font.unit) {
    case UnitPoint:
      return font.emSize * dpi / 72.0;
    case UnitInch:
      return font.emSize * dpi;
    case UnitWorld:
    case UnitDisplay:
    case UnitPixel:
    default:
      return font.emSize;
  }
}

}  // namespace qel::gdiplus

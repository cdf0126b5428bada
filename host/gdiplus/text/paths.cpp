// Graphics paths of text: strings are kept with their matched face and laid out, as drawing lays
// them out, when the path's bounds are asked for or the path is filled or stroked. A string added
// with a centre or far alignment is kept line by line, each line moved by its own length.
#include <cmath>
#include <type_traits>
#include <vector>

#include "host/fonts/font_matching.h"
#include "host/gdiplus/affine.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/text/bitmap_raster_target.h"
#include "host/gdiplus/status_guard.h"
#include "host/gdiplus/text/glyph_rasteriser.h"
#include "host/gdiplus/text/path_layout.h"
#include "host/gdiplus/text/text_layout.h"
#include "host/gdiplus/text/text_objects.h"

using namespace qel::gdiplus;
namespace fonts = qel::fonts;

// Keeps a path as a list of strings, each with its own face, size, origin and transform, and
// stores no glyphs. Adding text settles face and alignment once, so that bounds and filling only
// walk the list, lay each string out afresh and pass its origin and matrix on. Transforming
// rewrites the matrices of the strings already there and leaves no trace for strings added later.
// The world transform stays out of the path and joins in only at filling.
Status GdipCreatePath(FillMode brushMode, GpPath** path) {
  if (path == nullptr) return InvalidParameter;
  *path = nullptr;
  if (brushMode != FillModeAlternate && brushMode != FillModeWinding) return InvalidParameter;
  if (!IsStarted()) return GdiplusNotInitialized;
  return StatusOf([&]() -> Status {
    auto made = std::make_unique<PathObject>();
    made->fillMode = brushMode;
    *path = AdoptPath(std::move(made));
    return Ok;
  });
}

Status GdipDeletePath(GpPath* path) { return DisposePath(path) ? Ok : InvalidParameter; }

// Builds the new text in local objects and touches the path last, so a failed call leaves the path
// as it was. Only X and Y of the rectangle are read, so alignment is about that point and no line
// is wrapped or clipped to the rectangle's size.
Status GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                         REAL emSize, const RectF* layoutRect, const GpStringFormat* format) {
  return StatusOf([&]() -> Status {
    PathObject* found = FindPath(path);
    const FontFamilyObject* familyObject = FindFamilyOrGeneric(family);
    // A length of -1 means zero-terminated text. Writing !(emSize > 0) rather than emSize <= 0
    // also turns away NaN, and isfinite turns away infinity.
    if (found == nullptr || familyObject == nullptr || text == nullptr || layoutRect == nullptr || length < -1 ||
        !(emSize > 0) || !std::isfinite(emSize))
      return InvalidParameter;
    // No format at all is allowed and means near alignment and horizontal lines; a format that
    // cannot be found is an error.
    const StringFormatObject* formatObject = format != nullptr ? FindStringFormat(format) : nullptr;
    if (format != nullptr && formatObject == nullptr) return InvalidParameter;
    PathString added;
    added.bold = (style & FontStyleBold) != 0;
    added.italic = (style & FontStyleItalic) != 0;
    // The wanted styles stay beside the face because the match may lack them: layout emboldens or
    // slants the glyphs of a face that is not itself bold or italic.
    added.face = fonts::MatchFace({familyObject->name, added.bold, added.italic});
    if (!added.face) return FontStyleNotFound;
    std::size_t count = 0;
    // A given length is taken as it stands, embedded zeros included: "ab", a zero and "c" with
    // length 4 keep four units, with -1 only two.
    if (length >= 0) count = static_cast<std::size_t>(length);
    else while (text[count] != 0) ++count;
    added.text.assign(text, text + count);
    added.emSize = emSize;
    added.vertical = formatObject != nullptr && (formatObject->flags & StringFormatFlagsDirectionVertical) != 0;
    added.originX = layoutRect->X;
    added.originY = layoutRect->Y;
    const StringAlignment alignment = formatObject != nullptr ? formatObject->alignment : StringAlignmentNear;
    // Near alignment needs no measuring, so the text stays one entry with its line breaks, and
    // LayOutText places the lines.
    if (alignment == StringAlignmentNear) {
      found->strings.push_back(std::move(added));
      return Ok;
    }
    // Each line on its own, moved back along its direction by all or half of its length.
    const double share = alignment == StringAlignmentCenter ? 0.5 : 1.0;
    std::vector<PathString> lines;
    // Must agree with the line height LayOutText uses, or aligned lines would be spaced
    // differently from near ones.
    const double lineHeight = added.face->lineSpacing() * added.emSize / added.face->unitsPerEm();
    // One more than the number of breaks, as LayOutText counts: "a\n" has two lines, the second
    // empty.
    std::size_t lineCount = 1;
    for (const char16_t c : added.text) lineCount += c == u'\n';
    std::size_t begin = 0;
    for (std::size_t index = 0; index < lineCount; ++index) {
      // The last line has no break after it and runs to the end of the text. For "a\n" it begins
      // at 2, the text's size, which substr still accepts as an empty line; the loop ends before
      // begin could go past that.
      std::size_t end = added.text.find(u'\n', begin);
      if (end == std::u16string::npos) end = added.text.size();
      PathString line = added;
      line.text = added.text.substr(begin, end - begin);
      begin = end + 1;
      // Laid out alone, so that the width or height is this line's own length and not that of the
      // longest line.
      const TextLayout layout = LayOutPathString(line);
      if (line.vertical) {
        // Columns run from right to left, so the first line stands furthest right: three lines of
        // height 20 are shifted by 40, 20 and 0. The column's length is its height, so a centred
        // column of 50 moves up by 25.
        line.originX += static_cast<double>(lineCount - 1 - index) * lineHeight;
        line.originY -= share * layout.height;
      } else {
        line.originX -= share * layout.width;
        line.originY += static_cast<double>(index) * lineHeight;
      }
      lines.push_back(std::move(line));
    }
    // Room for every line first: the moves that follow cannot fail, so the path gets all or none.
    static_assert(std::is_nothrow_move_constructible_v<PathString>);
    found->strings.reserve(found->strings.size() + lines.size());
    for (PathString& line : lines) found->strings.push_back(std::move(line));
    return Ok;
  });
}

namespace qel::gdiplus {

TextLayout LayOutPathString(const PathString& string) {
  LayoutFont font;
  font.face = string.face;
  // The em size is taken as pixels, and origin and transform are left out: callers hand those to
  // the measuring, filling or stroking that follows.
  font.pixelEm = string.emSize;
  font.bold = string.bold;
  font.italic = string.italic;
  return LayOutText(string.text.c_str(), string.text.size(), font, string.vertical);
}

}  // namespace qel::gdiplus


// Joins the ink boxes of the strings, each measured through its own transform followed by the
// optional matrix. A path without ink gives an all-zero rectangle and Ok.
Status GdipGetPathWorldBounds(GpPath* path, RectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
  return StatusOf([&]() -> Status {
    const PathObject* found = FindPath(path);
    if (found == nullptr || bounds == nullptr) return InvalidParameter;
    if (pen != nullptr) return NotImplemented;
    AffineMatrixD world;
    if (matrix != nullptr) {
      const MatrixObject* matrixObject = FindMatrix(matrix);
      if (matrixObject == nullptr) return InvalidParameter;
      world = ToDouble(matrixObject->matrix);
    }
    bool any = false;
    InkBox all;
    for (const PathString& string : found->strings) {
      const TextLayout layout = LayOutPathString(string);
      InkBox box;
      // A string without ink is passed over, so that its unset box cannot stretch the result.
      if (!InkBounds(layout, Multiply(ToDouble(string.transform), world), string.originX, string.originY, box)) continue;
      // The first box is taken whole, since merging it with the initial one could pull in a corner
      // no glyph reaches. Boxes from 10 to 30 and from 25 to 60 then give left 10 and width 50.
      if (!any) {
        all = box;
        any = true;
      } else {
        all.left = std::min(all.left, box.left);
        all.top = std::min(all.top, box.top);
        all.right = std::max(all.right, box.right);
        all.bottom = std::max(all.bottom, box.bottom);
      }
    }
    *bounds = any ? RectF{static_cast<REAL>(all.left), static_cast<REAL>(all.top),
                          static_cast<REAL>(all.right - all.left), static_cast<REAL>(all.bottom - all.top)}
                  : RectF{0, 0, 0, 0};
    return Ok;
  });
}

Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  return StatusOf([&]() -> Status {
    GraphicsObject* context = FindGraphics(graphics);
    const SolidFillObject* fill = FindSolidFill(brush);
    const PathObject* found = FindPath(path);
    if (context == nullptr || fill == nullptr || found == nullptr || context->target == nullptr) return InvalidParameter;
    RasterTarget target;
    const Status writable = WritableRasterTarget(*context->target, target);
    if (writable != Ok) return writable;
    // A false result ends the call with Ok and nothing drawn. The loop below goes through
    // worldRest, where stroking uses the whole world matrix.
    if (!ShiftByWorld(*context, target)) return Ok;
    for (const PathString& string : found->strings) {
      DrawLayout(LayOutPathString(string), Multiply(ToDouble(string.transform), context->worldRest), string.originX, string.originY, fill->colour, target);
    }
    return Ok;
  });
}

Status GdipTransformPath(GpPath* path, GpMatrix* matrix) {
  PathObject* found = FindPath(path);
  if (found == nullptr) return InvalidParameter;
  // No matrix counts as nothing to do, not as an error.
  if (matrix == nullptr) return Ok;
  const MatrixObject* matrixObject = FindMatrix(matrix);
  if (matrixObject == nullptr) return InvalidParameter;
  for (PathString& string : found->strings) {
    // The new matrix goes after what the string already has, so successive calls add up in call
    // order. The product is formed in double and then stored as float; the origin stays as it is.
    string.transform = ToFloat(Multiply(ToDouble(string.transform), ToDouble(matrixObject->matrix)));
  }
  return Ok;
}

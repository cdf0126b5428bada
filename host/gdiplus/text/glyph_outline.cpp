// Glyph outlines: loading, the synthetic bold and italic, and the device matrix and position.
#include "host/gdiplus/text/glyph_outline.h"

#include <cmath>
#include <new>

namespace qel::gdiplus {
namespace {

// Prepares glyph outlines for rasterising and measuring. LoadGlyphOutline copies the outline out
// of the face's glyph slot into an OwnedOutline, so that callers may transform it in place;
// GlyphMatrix gives the matrix for that, and DevicePosition the translation, kept apart so that
// the outline can be cached without its position. Range failures return false, while running out
// of memory throws.
constexpr double kSlant = 0.2;               // synthetic italic: x += 0.2 y
constexpr double kEmboldenPerEm = 1.0 / 28;  // synthetic bold: outline widened by this much of the em

// Column-vector 2 x 2 matrix: x' = a x + b y, y' = c x + d y.
struct Linear {
  double a = 1, b = 0, c = 0, d = 1;
};
Linear Then(const Linear& second, const Linear& first) {  // first applied, then second
  return {second.a * first.a + second.b * first.c, second.a * first.b + second.b * first.d,
          second.c * first.a + second.d * first.c, second.c * first.b + second.d * first.d};
}

bool ToFixed(double value, FT_Fixed& fixed) {
  // The 16.16 format ends just below 32768, so the limit keeps the scaled value within 32 bits,
  // enough even where long is that narrow.
  if (!std::isfinite(value) || std::fabs(value) > 30000.0) return false;
  fixed = static_cast<FT_Fixed>(std::lround(value * 65536.0));
  return true;
}

bool ToPosition(double value, FT_Pos& position) {
  // The value is already in 26.6 units. Two positions at this limit add up to 512,000,000, so the
  // sums in DevicePosition fit 32 bits.
  if (!std::isfinite(value) || std::fabs(value) > 64.0 * 4.0e6) return false;
  position = static_cast<FT_Pos>(std::llround(value));
  return true;
}

std::size_t OutlineBytes(const FT_Outline& outline) {
  // The extra byte per point is its tag; each contour adds one short for its end index.
  return ScratchBytes(static_cast<std::size_t>(outline.n_points), sizeof(FT_Vector) + 1) +
         ScratchBytes(static_cast<std::size_t>(outline.n_contours), sizeof(short));
}

}  // namespace

void ThrowWhenOutOfMemory(FT_Error error) {
  if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
}

OwnedOutline::OwnedOutline(FT_Library library, const FT_Outline& source)
    : memory_(OutlineBytes(source)), library_(library) {
  // memory_ is initialised before this body runs, so the budget is charged before FreeType
  // allocates.
  const FT_Error error = FT_Outline_New(library, static_cast<FT_UInt>(source.n_points), source.n_contours, &outline_);
  ThrowWhenOutOfMemory(error);
  if (error != 0) throw std::bad_alloc();
  ok_ = true;
  // FT_Outline_Copy needs a target with equal point and contour counts, which the allocation above
  // was given.
  FT_Outline_Copy(&source, &outline_);
}

OwnedOutline::~OwnedOutline() {
  if (ok_) FT_Outline_Done(library_, &outline_);
}

OwnedOutline::OwnedOutline(OwnedOutline&& other) noexcept
    : memory_(std::move(other.memory_)), library_(other.library_), outline_(other.outline_), ok_(other.ok_) {
  // Both objects now point at the same arrays; clearing the flag leaves the release to the new
  // owner alone.
  other.ok_ = false;
}

std::size_t OwnedOutline::bytes() const { return OutlineBytes(outline_); }

bool LoadGlyphOutline(const PlacedGlyph& glyph, std::unique_ptr<OwnedOutline>& outline) {
  FT_Face face = glyph.face->face();
  const FT_Error loaded = FT_Load_Glyph(face, glyph.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
  ThrowWhenOutOfMemory(loaded);
  if (loaded != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return false;
  // The slot's outline is overwritten by the next glyph loaded into the face, hence the copy.
  outline = std::make_unique<OwnedOutline>(face->glyph->library, face->glyph->outline);
  if (glyph.embolden) {
    // The strength is in font units, so the widening scales with the glyph: 2048 units per em give
    // 2048 / 28, truncated to 73.
    const FT_Pos strength = static_cast<FT_Pos>(glyph.face->unitsPerEm() * kEmboldenPerEm);
    FT_Outline_EmboldenXY(outline->outline(), strength, strength);
  }
  return true;
}

bool GlyphMatrix(const PlacedGlyph& glyph, const AffineMatrixD& world, bool yDown, FT_Matrix& matrix) {
  const double s = glyph.pixelsPerUnit;
  const Linear local{s, glyph.slant ? s * kSlant : 0, 0, -s};
  const Linear turn = glyph.sideways ? Linear{0, -1, 1, 0} : Linear{};  // a quarter clockwise
  // The order matters: size and slant act in the glyph's own axes, then the turn, then the world.
  const Linear page = Then(Linear{world.m11, world.m21, world.m12, world.m22}, Then(turn, local));
  // The factor 64 yields 26.6 units. As local already turns y downward, -64 restores the upward
  // axis.
  const double flip = yDown ? 64.0 : -64.0;
  return ToFixed(64.0 * page.a, matrix.xx) && ToFixed(64.0 * page.b, matrix.xy) &&
         ToFixed(flip * page.c, matrix.yx) && ToFixed(flip * page.d, matrix.yy);
}

bool DevicePosition(const AffineMatrixD& world, double x, double y, FT_Pos& outX, FT_Pos& outY) {
  FT_Pos linearX, linearY, shiftX, shiftY;
  if (!ToPosition(64.0 * (world.m11 * x + world.m21 * y), linearX) ||
      !ToPosition(64.0 * (world.m12 * x + world.m22 * y), linearY) || !ToPosition(64.0 * world.dx, shiftX) ||
      !ToPosition(64.0 * world.dy, shiftY))
    return false;
  // Each part is rounded before adding. Rounding the sum could break the exact shift: -0.5 rounds
  // to -1, but 63.5 to 64, which is 65 units apart instead of 64.
  outX = linearX + shiftX;
  outY = linearY + shiftY;
  return true;
}

}  // namespace qel::gdiplus

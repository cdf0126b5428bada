// The text watermark's arithmetic: truncations toward zero as the drawing code takes them.
#include "draw/TextWatermarkArithmetic.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/win/kernel.h"

namespace text_watermark {

// Turns the text watermark's settings into the integers and structures that the drawing takes. The
// functions keep no state, and out-of-range input is replaced, clamped or wrapped rather than
// refused. TruncateToInt does the rounding for the halves and the shift, and HalvesOf and
// LayoutAngle give ShiftFor its input.
int EffectiveStyle(int style) { return style >= 0 && style <= 3 ? style : 0; }

LONG RequestedHeight(int size, int resolution) {
  // A negative lfHeight asks for a character height and not a cell height: 12 points at 96 dpi
  // give 16 pixels, so -16.
  const int pixels = MulDiv(size, resolution, 72);
  // The one quotient whose negation does not fit stays the largest height there is.
  return pixels == std::numeric_limits<int>::min() ? std::numeric_limits<LONG>::max() : -pixels;
}

LOGFONTW RequestedLogicalFont(int size, int resolution, int angle, int effectiveStyle, const WideString& face) {
  return RequestedLogicalFont(size, resolution, angle, effectiveStyle, face.c_str());
}

LOGFONTW RequestedLogicalFont(int size, int resolution, int angle, int effectiveStyle, const WCHAR* face) {
  LOGFONTW logical;
  std::memset(&logical, 0, sizeof logical);
  logical.lfHeight = RequestedHeight(size, resolution);
  logical.lfWidth = 0;
  // In tenths of a degree, so 45 becomes 450; the unsigned product wraps for huge angles, where a
  // signed one would be undefined.
  logical.lfEscapement = static_cast<LONG>(static_cast<std::uint32_t>(angle) * 10u);
  logical.lfOrientation = logical.lfEscapement;
  logical.lfWeight = (effectiveStyle & 1) ? FW_BOLD : FW_NORMAL;
  logical.lfItalic = static_cast<BYTE>((effectiveStyle >> 1) & 1);
  logical.lfUnderline = 0;
  logical.lfStrikeOut = 0;
  logical.lfCharSet = DEFAULT_CHARSET;
  logical.lfOutPrecision = OUT_DEFAULT_PRECIS;
  logical.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  logical.lfQuality = DEFAULT_QUALITY;
  logical.lfPitchAndFamily = FF_SWISS | DEFAULT_PITCH;
  wcsncpy(logical.lfFaceName, face, LF_FACESIZE);
  return logical;
}

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // The bounds are tested before the cast, which is undefined for a value that int cannot hold.
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

ARGB BrushColour(int colour, double alpha) {
  // The low 8 bits of the truncated product, as a 64-bit integer wraps them; out of that range 0.
  const double product = std::trunc(alpha * 255.0);
  // The bound lies just under 2 to the 63rd, which keeps the cast to 64 bits defined.
  const bool representable = std::isfinite(product) && std::fabs(product) < 9.2e18;
  // Alpha 0.5 gives 127, and 1.0 gives 255; above 1 it wraps, so 2.0 gives 510 and then 254.
  const auto low8 = representable ? static_cast<std::uint32_t>(static_cast<std::int64_t>(product) & 0xFF) : 0u;
  return (low8 << 24) | (static_cast<std::uint32_t>(colour) & 0x00FFFFFFu);
}

Halves HalvesOf(const RectF& textBox) {
  return {TruncateToInt(textBox.Width * 0.5), TruncateToInt(textBox.Height * 0.5)};
}

int LayoutAngle(int angle, bool vertical) {
  // 64 bits keep the added 270 from overflowing. Vertical text at 300 gives 570 and then 210; an
  // angle of 800 only comes down to 440.
  std::int64_t a = angle;
  if (vertical) a += 270;
  if (a >= 360) a -= 360;
  return static_cast<int>(a > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : a);
}

Shift ShiftFor(float pageWidth, float pageHeight, Halves halves, int layoutAngle) {
  const double theta = layoutAngle * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double W = pageWidth;
  const double H = pageHeight;
  // The turned box's centre lies at (w*c - h*s, w*s + h*c) from the origin, and this is taken from
  // the page's centre. For a 600 x 800 page, halves 100 and 20 and 90 degrees, the shift is (320,
  // 300).
  return {TruncateToInt((W * 0.5 - halves.width * c) + halves.height * s),
          TruncateToInt((H * 0.5 - halves.width * s) - halves.height * c)};
}

}  // namespace text_watermark

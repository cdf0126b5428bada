// Rendering and blurring a text's coverage for its shadow.
#include "engine/pdf/blurred_shadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include FT_OUTLINE_H

#include "engine/pdf/compressed_stream.h"

namespace qel::engine::pdf {
namespace {

// A box blur of the given radius along rows (step 1) or columns (step width), in place.
void BoxBlur(std::vector<float>& values, int width, int height, int radius, bool rows) {
  // A line is a row or a column; its values sit step apart, so one loop serves both directions. In
  // a map 5 wide, column 2 starts at index 2 and goes on at 7, 12 and so on.
  const int lines = rows ? height : width, length = rows ? width : height;
  const int step = rows ? 1 : width;
  // The line is copied first, because the results overwrite the values that later windows still
  // have to read.
  std::vector<float> line(static_cast<std::size_t>(length));
  for (int l = 0; l < lines; ++l) {
    float* first = values.data() + (rows ? l * width : l);
    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = first[i * step];
    double sum = 0;
    // The window of the first value, from -radius to radius. Places outside the line count as 0,
    // so the coverage fades out towards the map's edges.
    for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < length ? line[static_cast<std::size_t>(i)] : 0;
    for (int i = 0; i < length; ++i) {
      first[i * step] = static_cast<float>(sum / (2 * radius + 1));
      // Sliding the window one place adds the value that enters and drops the one that leaves, so
      // the cost per value does not grow with the radius.
      const int in = i + radius + 1, out = i - radius;
      if (in < length) sum += line[static_cast<std::size_t>(in)];
      if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
    }
  }
}

}  // namespace

bool MakeBlurredShadow(QPDF& pdf, const ShapedText& text, double size, double blur, std::uint32_t colour,
                       BlurredShadow& shadow) {
  // Written as !(blur > 0) so that a NaN is turned away as well as zero and negative values.
  if (text.ink.empty || !(blur > 0)) return false;
  // Pixels per point: fine enough for a smooth edge, the map at most 2000 pixels across.
  const double pad = 2 * blur;
  // The ink box is in ems, so size makes it points. The pad on each side leaves room for the blur
  // to run out before the map ends.
  const double across = (text.ink.right - text.ink.left) * size + 2 * pad, down = (text.ink.top - text.ink.bottom) * size + 2 * pad;
  // Text 200 points across would allow 10 pixels per point and is held to 4, giving 800 pixels; at
  // 1000 points the scale is 2 and the map 2000 pixels.
  const double scale = std::clamp(2000.0 / std::max(across, down), 0.25, 4.0);
  const int width = std::max(1, static_cast<int>(std::ceil(across * scale)));
  const int height = std::max(1, static_cast<int>(std::ceil(down * scale)));
  const double originX = text.ink.left * size - pad, originY = text.ink.bottom * size - pad;

  std::vector<unsigned char> coverage(static_cast<std::size_t>(width) * height, 0);
  {
    // Held for the whole loop: FT_Load_Glyph puts each outline into the face's one glyph slot, and
    // the lines below change it there, so nothing else may load a glyph of that face meanwhile.
    auto lock = fonts::FaceLock();
    for (const GlyphRun& run : text.runs) {
      FT_Face face = run.face->face();
      // At size 12, scale 4 and 1000 units per em this is 3.072, so 500 units become 1536, which
      // is 24 pixels of 64 parts.
      const double unit = size * scale / run.face->unitsPerEm() * 64;  // font units to 26.6 pixels
      for (const ShapedGlyph& glyph : run.glyphs) {
        // NO_SCALE leaves the outline in font units, which unit expects. A glyph that does not
        // load, or has no outline, is left out of the shadow and the rest go on.
        if (FT_Load_Glyph(face, glyph.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
          continue;
        FT_Outline* outline = &face->glyph->outline;
        // Done before the transform, while the outline is still in font units: with 1000 units per
        // em the strength is 25.
        if (run.emboldened) FT_Outline_Embolden(outline, static_cast<FT_Pos>(run.face->unitsPerEm() * 0.025));
        // Scaled to pixels and slanted as the text is drawn, then put in place.
        FT_Matrix matrix{static_cast<FT_Fixed>(unit * 65536), static_cast<FT_Fixed>(run.slanted ? 0.2 * unit * 65536 : 0), 0,
                         static_cast<FT_Fixed>(unit * 65536)};
        // The matrix is in 16.16 fixed point. Its second entry moves x by 0.2 of y, which is the
        // slant. The translation has to follow, or the matrix would scale the glyph's position
        // too.
        FT_Outline_Transform(outline, &matrix);
        // Glyph positions are in ems: size makes them points, the origin shifts them into the map,
        // and scale and 64 make them 26.6 pixels.
        FT_Outline_Translate(outline, static_cast<FT_Pos>(((glyph.x * size - originX) * scale) * 64),
                             static_cast<FT_Pos>(((glyph.y * size - originY) * scale) * 64));
        FT_Bitmap target{};
        target.rows = static_cast<unsigned>(height);
        target.width = static_cast<unsigned>(width);
        target.pitch = width;  // the first row is the top, as an image's is
        // All glyphs are rendered into this one map, each at its own place, so target only
        // describes the buffer and does not own it.
        target.buffer = coverage.data();
        target.num_grays = 256;
        target.pixel_mode = FT_PIXEL_MODE_GRAY;
        FT_Outline_Get_Bitmap(face->glyph->library, outline, &target);
      }
    }
  }
  // Three box blurs come close to a Gaussian whose spread is the blur's half.
  std::vector<float> values(coverage.begin(), coverage.end());
  // At blur 4 and scale 4 the radius is 8. The three passes then reach 24 pixels, or 6 points,
  // which stays inside the pad of 8. The least radius is 1, so that a small blur still softens the
  // edge.
  const int radius = std::max(1, static_cast<int>(std::lround(blur * scale / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    BoxBlur(values, width, height, radius, true);
    BoxBlur(values, width, height, radius, false);
  }
  std::string mask(values.size(), '\0');
  // Rounded and held to one byte, since sums in floating point can stray slightly outside 0 to
  // 255.
  for (std::size_t i = 0; i < values.size(); ++i) mask[i] = static_cast<char>(std::clamp(std::lround(values[i]), 0L, 255L));

  auto imageDictionary = [&](int w, int h, const char* space) {
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return d;
  };
  // The image's single RGB pixel, high byte first: 0x3366CC gives the bytes 33, 66, CC.
  const std::string pixel{static_cast<char>((colour >> 16) & 0xFF), static_cast<char>((colour >> 8) & 0xFF),
                          static_cast<char>(colour & 0xFF)};
  QPDFObjectHandle main = imageDictionary(1, 1, "/DeviceRGB");
  // An image and its soft mask are both stretched over the same unit square, so the one pixel
  // gives the colour everywhere and the mask alone gives the shape and the resolution.
  main.replaceKey("/SMask", NewCompressedStream(pdf, mask, imageDictionary(width, height, "/DeviceGray")));
  shadow.image = NewCompressedStream(pdf, pixel, main);
  // Left, bottom, right and top in points, pad included, so that the mask falls where the text's
  // ink was measured.
  shadow.box = {originX, originY, originX + across, originY + down};
  return true;
}

}  // namespace qel::engine::pdf

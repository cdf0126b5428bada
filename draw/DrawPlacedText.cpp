// DrawPlacedText: the text becomes a graphics path whose bounds under its turn are the ink box; the
// em follows the relative size, the world transform puts the ink box where the placement says and
// the path is filled there (or composed with its outline and shadow, LegibleMark.h), and a tiled
// mark is filled once into a transparent tile that is then copied, whole pixel by whole pixel, over
// the page.
#include "draw/DrawPlacedText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "draw/AlphaScalingAttributes.h"
#include "draw/GdiplusOwners.h"
#include "draw/OffPageLog.h"
#include "draw/LegibleMark.h"
#include "draw/PlaceMark.h"

namespace {

// The family and style of the drawing font, which the path and the sized font are made from.
struct FontShape {
  OwnedFontFamily family;
  INT style = 0;
};

// Each line of the text added on its own, spacing times the font's line height after the one before
// (to the left of it for vertical text, whose lines are columns from right to left).
Status AddSpacedLines(GpPath* path, const WideString& text, const FontShape& shape, const PlacedTextRequest& request,
                      REAL em, double spacing) {
  UINT16 emHeight = 0, lineSpacing = 0;
  Status status = GdipGetEmHeight(shape.family.get(), shape.style, &emHeight);
  if (status == Ok) status = GdipGetLineSpacing(shape.family.get(), shape.style, &lineSpacing);
  if (status != Ok) return status;
  if (emHeight == 0) return GenericError;
  INT flags = 0;
  GdipGetStringFormatFlags(request.format, &flags);
  const bool vertical = (flags & StringFormatFlagsDirectionVertical) != 0;
  const double step = spacing * em * lineSpacing / emHeight;
  std::size_t begin = 0;
  for (int line = 0; begin <= text.size(); ++line) {
    std::size_t end = text.find(static_cast<WCHAR>('\n'), begin);
    if (end == WideString::npos) end = text.size();
    if (end > begin) {
      const auto along = static_cast<REAL>(line * step);
      const RectF layout{vertical ? -along : 0, vertical ? 0 : along, 0, 0};
      status = GdipAddPathString(path, text.c_str() + begin, static_cast<INT>(end - begin), shape.family.get(),
                                 shape.style, em, &layout, request.format);
      if (status != Ok) return status;
    }
    begin = end + 1;
  }
  return Ok;
}

// The text in runs of faces, each line aligned as the settings say, lines spacing times the drawing
// font's line height apart when spacing is above 0.
Status AddRuns(GpPath* path, const WatermarkSettings* settings, const FontShape& shape,
               const PlacedTextRequest& request, REAL em, double spacing) {
  double step = 0;
  if (spacing > 0) {
    UINT16 emHeight = 0, lineSpacing = 0;
    Status status = GdipGetEmHeight(shape.family.get(), shape.style, &emHeight);
    if (status == Ok) status = GdipGetLineSpacing(shape.family.get(), shape.style, &lineSpacing);
    if (status != Ok) return status;
    if (emHeight == 0) return GenericError;
    step = spacing * em * lineSpacing / emHeight;
  }
  const TextAlignment alignment = settings->legibility.alignment;
  const float share = alignment == TextAlignment::Center ? 0.5f : alignment == TextAlignment::Right ? 1.0f : 0.0f;
  return AddTextRunsToPath(*request.runs, em, share, step, path);
}

// The text's outlines at em, laid out from the origin.
Status MakeTextPath(const WatermarkSettings* settings, const FontShape& shape, const PlacedTextRequest& request,
                    REAL em, OwnedPath& path) {
  const Status status = GdipCreatePath(FillModeWinding, path.receive());
  if (status != Ok) return status;
  const double spacing = settings->legibility.lineSpacing;
  if (request.runs != nullptr) return AddRuns(path.get(), settings, shape, request, em, spacing);
  if (spacing > 0) return AddSpacedLines(path.get(), settings->text, shape, request, em, spacing);
  const RectF layout{0, 0, 0, 0};
  return GdipAddPathString(path.get(), settings->text.c_str(), -1, shape.family.get(), shape.style, em, &layout,
                           request.format);
}

// Turns the path's outlines by angle and gives their bounds.
Status TurnPath(GpPath* path, int angle, RectF& box) {
  OwnedMatrix turn;
  Status status = GdipCreateMatrix(turn.receive());
  if (status != Ok) return status;
  GdipRotateMatrix(turn.get(), static_cast<REAL>(angle), MatrixOrderPrepend);
  status = GdipTransformPath(path, turn.get());
  if (status != Ok) return status;
  return GdipGetPathWorldBounds(path, &box, nullptr, nullptr);
}

// The bounds of the text's outlines at em, turned by angle; false with status set when they
// cannot be had.
bool InkBox(const WatermarkSettings* settings, const FontShape& shape, const PlacedTextRequest& request, REAL em,
            int angle, RectF& box, Status& status) {
  OwnedPath path;
  status = MakeTextPath(settings, shape, request, em, path);
  if (status == Ok) status = TurnPath(path.get(), angle, box);
  return status == Ok;
}

// Fills the (turned) path with the brush, anti-aliased, moved by (dx, dy) on graphics.
Status FillMoved(GpGraphics* graphics, GpPath* path, GpBrush* brush, REAL dx, REAL dy) {
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
  GdipTranslateWorldTransform(graphics, dx, dy, MatrixOrderPrepend);
  return GdipFillPath(graphics, brush, path);
}

// The em that the relative size asks for: a share of the shorter side, or the one whose turned ink
// box is the fitted share of the page's width (measured, scaled, and measured once more, since
// shaping may round advances).
bool ChosenEm(const WatermarkSettings* settings, const FontShape& shape, const PlacedTextRequest& request,
              float pageWidth, float pageHeight, REAL& em, Status& status) {
  const WatermarkPlacement& placement = settings->placement;
  em = request.pixelEm;
  if (placement.sizeShare > 0) em = static_cast<REAL>(placement.sizeShare * std::min(pageWidth, pageHeight));
  if (placement.fitShare > 0) {
    const double wanted = placement.fitShare * pageWidth;
    for (int round = 0; round < 2; ++round) {
      RectF box{};
      if (!InkBox(settings, shape, request, em, request.angle, box, status)) return false;
      if (!(box.Width > 0)) break;
      em = static_cast<REAL>(em * (wanted / box.Width));
    }
  }
  status = Ok;
  return em > 0 && std::isfinite(em);
}

// A strip of the tile's rows and the columns in it that hold ink: only those are copied, as a turned
// text leaves most of its tile empty.
struct InkedStrip {
  INT top, height, left, width;
};
constexpr INT kStripRows = 16;

Status InkedStrips(GpBitmap* tile, INT width, INT height, std::vector<InkedStrip>& strips) {
  BitmapBits bits;
  const Status status = bits.Lock(tile, Rect{0, 0, width, height}, ImageLockModeRead, PixelFormat32bppARGB);
  if (status != Ok) return status;
  const BitmapData& data = bits.data();
  for (INT top = 0; top < height; top += kStripRows) {
    const INT rows = std::min(kStripRows, height - top);
    INT left = width, right = -1;
    for (INT y = top; y < top + rows; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
      for (INT x = 0; x < width; ++x) {
        if (row[4 * x + 3] == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    if (right >= left) strips.push_back({top, rows, left, right - left + 1});
  }
  return Ok;
}

// What one tile holds: the text's turned ink box, and the box of all it draws (the ink box itself,
// or the composed mark's box with its outline and shadow, whose layers are then given).
struct TileArt {
  RectF turned;
  RectF box;
  const legible_mark::MarkLayers* layers = nullptr;
};

// The text drawn once into a transparent tile, then the tile copied over the page on the lattice.
Status DrawTiles(const WatermarkSettings* settings, GpGraphics* graphics, const PlacedTextRequest& request,
                 const FontShape& shape, GpPath* path, GpBrush* brush, REAL em, const TileArt& art,
                 float pageWidth, float pageHeight) {
  Status status = Ok;
  RectF upright{};
  if (!InkBox(settings, shape, request, em, 0, upright, status)) return status;
  const RectF& box = art.box;
  const double tileLimit = 1 << 15;
  if (!(box.Width < tileLimit && box.Height < tileLimit)) return Ok;
  const INT tileWidth = static_cast<INT>(std::ceil(box.Width)) + 2;
  const INT tileHeight = static_cast<INT>(std::ceil(box.Height)) + 2;
  OwnedBitmap tile;
  status = GdipCreateBitmapFromScan0(tileWidth, tileHeight, 0, PixelFormat32bppARGB, nullptr, tile.receive());
  if (status != Ok) return status;
  OwnedImageAttributes opacity;
  if (art.layers != nullptr) {
    // Composed opaque, laid on the page at the text's opacity.
    status = legible_mark::PaintMark(tile.get(), tileWidth, tileHeight, path, *art.layers, 1 - box.X, 1 - box.Y);
    if (status == Ok) status = AlphaScalingAttributes(art.layers->opacity / 255.0, opacity.receive());
    if (status != Ok) return status;
  } else {
    OwnedGraphics tileGraphics;
    status = GdipGetImageGraphicsContext(tile.get(), tileGraphics.receive());
    if (status != Ok) return status;
    status = FillMoved(tileGraphics.get(), path, brush, 1 - box.X, 1 - box.Y);
    if (status != Ok) return status;
  }
  const WatermarkPlacement& placement = settings->placement;
  const place_mark::Point anchor{1 + box.Width * 0.5, 1 + box.Height * 0.5};
  // The copies are spaced by the text's own box grown as much as the outline and shadow grow it.
  const double grownWidth = upright.Width + (box.Width - art.turned.Width);
  const double grownHeight = upright.Height + (box.Height - art.turned.Height);
  std::vector<InkedStrip> strips;
  std::vector<place_mark::Corner> corners;
  try {
    status = InkedStrips(tile.get(), tileWidth, tileHeight, strips);
    if (status != Ok) return status;
    corners = place_mark::TileCorners(placement, pageWidth, pageHeight, grownWidth + placement.tileGapX,
                                      grownHeight + placement.tileGapY, request.angle, tileWidth, tileHeight, anchor);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  if (corners.empty()) {
    const double x = pageWidth * 0.5 + placement.offsetX - anchor.x, y = pageHeight * 0.5 + placement.offsetY - anchor.y;
    place_mark::LogOffPage(place_mark::OffPageMark::Text, x, y, tileWidth, tileHeight, pageWidth, pageHeight);
  }
  for (const place_mark::Corner& corner : corners) {
    for (const InkedStrip& strip : strips) {
      const auto left = static_cast<REAL>(strip.left), top = static_cast<REAL>(strip.top);
      const auto width = static_cast<REAL>(strip.width), height = static_cast<REAL>(strip.height);
      status = GdipDrawImageRectRect(graphics, tile.get(), static_cast<REAL>(corner.x) + left,
                                     static_cast<REAL>(corner.y) + top, width, height, left, top, width, height,
                                     UnitPixel, opacity.get(), nullptr, nullptr);
      if (status != Ok) return status;
    }
  }
  return Ok;
}

// Ok is the text drawn; lack of memory fails the band; any other status leaves the text out.
DrawOutcome OutcomeOf(Status status) {
  if (status == Ok) return DrawOutcome::kDrawn;
  return status == OutOfMemory ? DrawOutcome::kNoMemory : DrawOutcome::kLeftOut;
}

}  // namespace

DrawOutcome DrawPlacedText(const WatermarkSettings* settings, GpGraphics* graphics, const PlacedTextRequest& request,
                           float pageWidth, float pageHeight) {
  FontShape shape;
  Status status = GdipGetFamily(request.font, shape.family.receive());
  if (status != Ok) return OutcomeOf(status);
  GdipGetFontStyle(request.font, &shape.style);

  REAL em = 0;
  if (!ChosenEm(settings, shape, request, pageWidth, pageHeight, em, status)) return OutcomeOf(status);
  OwnedSolidFill brush;
  status = GdipCreateSolidFill(request.colour, brush.receive());
  if (status != Ok) return OutcomeOf(status);

  // The outlines are both measured and filled, so that the ink lands where it was measured.
  OwnedPath path;
  status = MakeTextPath(settings, shape, request, em, path);
  RectF turned{};
  if (status == Ok) status = TurnPath(path.get(), request.angle, turned);
  if (status != Ok) return OutcomeOf(status);
  // Nothing with an outline: there is no ink to place.
  if (!(turned.Width > 0) || !(turned.Height > 0)) return DrawOutcome::kDrawn;

  // An outline or a shadow: the mark is composed and placed by the box of all it draws.
  if (settings->legibility.composes()) {
    const legible_mark::MarkLayers layers = legible_mark::LayersFor(settings->legibility, request.colour);
    const RectF box = legible_mark::MarkBox(turned, layers);
    if (settings->placement.tile) {
      return OutcomeOf(DrawTiles(settings, graphics, request, shape, path.get(), brush.get(), em,
                                 TileArt{turned, box, &layers}, pageWidth, pageHeight));
    }
    const place_mark::Point corner =
        place_mark::PlacedCorner(settings->placement, pageWidth, pageHeight, box.Width, box.Height);
    const RectF onPage{static_cast<REAL>(corner.x), static_cast<REAL>(corner.y), box.Width, box.Height};
    return OutcomeOf(legible_mark::DrawMark(graphics, path.get(), layers, onPage, corner.x - box.X, corner.y - box.Y));
  }

  if (settings->placement.tile) {
    return OutcomeOf(DrawTiles(settings, graphics, request, shape, path.get(), brush.get(), em, TileArt{turned, turned},
                               pageWidth, pageHeight));
  }
  const place_mark::Point corner =
      place_mark::PlacedCorner(settings->placement, pageWidth, pageHeight, turned.Width, turned.Height);
  if (!place_mark::MeetsPage(corner.x, corner.y, turned.Width, turned.Height, pageWidth, pageHeight)) {
    place_mark::LogOffPage(place_mark::OffPageMark::Text, corner.x, corner.y, turned.Width, turned.Height, pageWidth,
                           pageHeight);
    return DrawOutcome::kDrawn;
  }
  return OutcomeOf(FillMoved(graphics, path.get(), brush.get(), static_cast<REAL>(corner.x - turned.X),
                             static_cast<REAL>(corner.y - turned.Y)));
}

// The flat drawing interface of GDI+ that the module calls: start-up, bitmaps and their locks,
// drawing contexts and world transforms, image attributes and image drawing, fonts, string layout
// and brushes. Every call returns a Status, Ok (0) for success.
#pragma once

#include "host/gdi/gdi.h"
#include "host/win/win_types.h"

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};
using GpStatus = Status;

// Pixel formats: the bits per pixel in bits 8..15, the layout in the low byte.
constexpr PixelFormat PixelFormat24bppRGB = 0x00001808;      // blue, green, red
constexpr PixelFormat PixelFormat32bppRGB = 0x00002009;      // blue, green, red, unused
constexpr PixelFormat PixelFormat32bppARGB = 0x0004200A;     // blue, green, red, alpha (straight)

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
enum RotateFlipType { RotateNoneFlipNone = 0, Rotate180FlipNone = 2, RotateNoneFlipX = 4, RotateNoneFlipY = 6 };
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum InterpolationMode {
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
enum SmoothingMode {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4 };
enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1, ColorAdjustTypeBrush = 2 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x1,
  StringFormatFlagsDirectionVertical = 0x2,
  StringFormatFlagsNoWrap = 0x1000,
};
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
};
constexpr LANGID LANG_NEUTRAL = 0;

struct Rect {
  INT X, Y, Width, Height;
};
struct RectF {
  REAL X, Y, Width, Height;
};
struct PointF {
  REAL X, Y;
};

// A colour (red, green, blue, alpha, 1) as a row vector times m gives the new colour.
struct ColorMatrix {
  REAL m[5][5];
};

struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  ::PixelFormat PixelFormat;
  void* Scan0;
  ULONG_PTR Reserved;
};

using DebugEventProc = void (*)(int level, char* message);
using DrawImageAbort = BOOL (*)(void* data);

struct GdiplusStartupInput {
  std::uint32_t GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// The object types are tags: GDI+ makes objects of its own types derived from them, and the
// derivations below let a bitmap pass as an image and a solid fill as a brush.
#define QEL_GDIPLUS_TAG(name)   \
 protected:                     \
  name() = default;             \
  ~name() = default;            \
                                \
 public:                        \
  name(const name&) = delete;   \
  name& operator=(const name&) = delete;
struct GpImage { QEL_GDIPLUS_TAG(GpImage) };
struct GpBitmap : GpImage { QEL_GDIPLUS_TAG(GpBitmap) };
struct GpGraphics { QEL_GDIPLUS_TAG(GpGraphics) };
struct GpImageAttributes { QEL_GDIPLUS_TAG(GpImageAttributes) };
struct GpFont { QEL_GDIPLUS_TAG(GpFont) };
struct GpFontFamily { QEL_GDIPLUS_TAG(GpFontFamily) };
struct GpFontCollection { QEL_GDIPLUS_TAG(GpFontCollection) };
struct GpStringFormat { QEL_GDIPLUS_TAG(GpStringFormat) };
struct GpBrush { QEL_GDIPLUS_TAG(GpBrush) };
struct GpSolidFill : GpBrush { QEL_GDIPLUS_TAG(GpSolidFill) };
struct GpPath { QEL_GDIPLUS_TAG(GpPath) };
struct GpMatrix { QEL_GDIPLUS_TAG(GpMatrix) };
struct GpPen { QEL_GDIPLUS_TAG(GpPen) };
#undef QEL_GDIPLUS_TAG

// Start-up and shut-down: start-ups nest, each with its own token. Objects are made only while
// started (GdiplusNotInitialized otherwise) and are valid only until the last shut-down, which
// reclaims what is left.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Memory for GDI+ objects of the C++ kind (placement-constructed by the caller).
void* GdipAlloc(std::size_t size);
void GdipFree(void* memory);

// Bitmaps in PixelFormat24bppRGB, 32bppRGB or 32bppARGB. With scan0 null the bitmap owns its pixel
// memory (zeroed, charged to the memory budget; OutOfMemory over it) and stride is chosen by GDI+
// (the row rounded up to a multiple of 4); otherwise it uses the caller's rows, stride bytes apart.
// A lock in the bitmap's own format, also a read lock, exposes the bitmap's memory; other formats
// are converted through a copy that write locks write back on unlock. Files decode to 32bppARGB
// when they carry alpha, to 24bppRGB otherwise.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                          BitmapData* lockedData);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData);
Status GdipImageRotateFlip(GpImage* image, RotateFlipType type);
Status GdipGetImageBounds(GpImage* image, RectF* bounds, Unit* unit);
Status GdipDisposeImage(GpImage* image);

// Drawing contexts and their world transform.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
// The bounds, in world units, of the context's bitmap seen through the world transform.
Status GdipGetVisibleClipBounds(GpGraphics* graphics, RectF* bounds);
Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
// The identity again; the transform copied into or taken from a matrix object.
Status GdipResetWorldTransform(GpGraphics* graphics);
Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
// The filter for scaled images, kept by the context: images are sampled bilinearly, and the
// high-quality modes first average whole blocks of texels when an image is made smaller by more
// than half. Under a transform that turns or mirrors, the bicubic modes sample with a bicubic
// filter instead.
Status GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
Status GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);

// The smoothing of filled paths, kept by the context: the stand-in always fills anti-aliased.
Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);

// Matrices of their own, for the bounds of paths.
Status GdipCreateMatrix(GpMatrix** matrix);
Status GdipDeleteMatrix(GpMatrix* matrix);
Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, MatrixOrder order);
Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order);

// Graphics paths of text: a string added to a path is laid out as drawing lays it out (em size in
// world units); its bounds are the exact bounds of the glyph outlines under the matrix (no pen is
// taken into account here).
Status GdipCreatePath(FillMode brushMode, GpPath** path);
Status GdipDeletePath(GpPath* path);
Status GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                         REAL emSize, const RectF* layoutRect, const GpStringFormat* format);
Status GdipGetPathWorldBounds(GpPath* path, RectF* bounds, const GpMatrix* matrix, const GpPen* pen);
// Transforms the outlines already in the path by the matrix.
Status GdipTransformPath(GpPath* path, GpMatrix* matrix);
// Fills the path's glyphs through the world transform with the brush, as text drawing does.
Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
// A string added with a centre or far alignment has each of its lines centred on, or ending at, the
// layout rectangle's corner (the rectangle has no size), along the line's direction.

// Pens: a colour and a width in world units (UnitWorld or UnitPixel), with miter joins (limit 10)
// until another join is set. Drawing a path strokes the outline of each glyph, the pen centred on
// it, through the world transform.
Status GdipCreatePen1(ARGB colour, REAL width, Unit unit, GpPen** pen);
Status GdipDeletePen(GpPen* pen);
Status GdipSetPenLineJoin(GpPen* pen, LineJoin join);
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);

// Image attributes and image drawing. The colour matrix for bitmaps (else the default one) maps
// each source pixel; the image goes through the world transform, is blended source-over with
// straight alpha (see blend.h) and cut at the bitmap's edges. Whole-pixel translations copy each
// source pixel to one destination pixel; other mappings sample bilinearly, or bicubically when a
// bicubic interpolation mode draws the image turned or mirrored.
Status GdipCreateImageAttributes(GpImageAttributes** attributes);
Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* colourMatrix, const ColorMatrix* greyMatrix,
                                         ColorMatrixFlags flags);
Status GdipDisposeImageAttributes(GpImageAttributes* attributes);
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL destinationX, REAL destinationY,
                             REAL destinationWidth, REAL destinationHeight, REAL sourceX, REAL sourceY,
                             REAL sourceWidth, REAL sourceHeight, Unit sourceUnit,
                             const GpImageAttributes* attributes, DrawImageAbort callback, void* callbackData);

// String formats.
Status GdipCreateStringFormat(INT formatFlags, LANGID language, GpStringFormat** format);
Status GdipDeleteStringFormat(GpStringFormat* format);
Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment alignment);
Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags);

// Fonts and families.
Status GdipCreateFontFromLogfontA(HDC context, const LOGFONTA* logicalFont, GpFont** font);
Status GdipCreateFontFromDC(HDC context, GpFont** font);
Status GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logicalFont);
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
Status GdipDeleteFontFamily(GpFontFamily* family);
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
Status GdipDeleteFont(GpFont* font);
// A new family object for the font's family, which the caller deletes; the style and the em size.
Status GdipGetFamily(GpFont* font, GpFontFamily** family);
Status GdipGetFontStyle(GpFont* font, INT* style);
// The family's em height and the distance between the baselines of two lines, in design units.
Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight);
Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing);
// Glyphs drawn by their index in the font, each with its baseline origin at its position (world
// coordinates; with DriverStringOptionsRealizedAdvance only the first position is taken and each
// glyph follows the one before at its advance). Only glyph indices are taken: DriverStringOptionsCmapLookup, a vertical layout and a
// matrix are NotImplemented. The measured box runs from the first origin over the glyphs' advances,
// the font's ascent above and descent below the baseline.
enum DriverStringOptions {
  DriverStringOptionsCmapLookup = 1,
  DriverStringOptionsVertical = 2,
  DriverStringOptionsRealizedAdvance = 4,
  DriverStringOptionsLimitSubpixel = 8,
};
Status GdipDrawDriverString(GpGraphics* graphics, const UINT16* text, INT length, const GpFont* font,
                            const GpBrush* brush, const PointF* positions, INT flags, const GpMatrix* matrix);
Status GdipMeasureDriverString(GpGraphics* graphics, const UINT16* text, INT length, const GpFont* font,
                               const PointF* positions, INT flags, const GpMatrix* matrix, RectF* boundingBox);
// The family's ascent above the baseline of a line, in design units.
Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent);

// Brushes.
Status GdipCreateSolidFill(ARGB colour, GpSolidFill** brush);
Status GdipDeleteBrush(GpBrush* brush);

// Text.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled);
Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush);

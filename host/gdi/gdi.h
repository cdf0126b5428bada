// The platform's GDI as the module uses it: logical fonts, device contexts, font selection, Unicode
// ranges, face names and the enumeration of installed families. Handles are opaque; a device context of the screen has 96 dpi.
#pragma once

#include "host/win/win_types.h"

using HGDIOBJ = struct GdiObject*;
using HFONT = struct GdiFont*;
using HDC = struct GdiDeviceContext*;

constexpr int LF_FACESIZE = 32;

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_SWISS = 0x20;

// Flags of AddFontResourceExW: the fonts are for this process only and are not enumerated.
constexpr DWORD FR_PRIVATE = 0x10;
constexpr DWORD FR_NOT_ENUM = 0x20;

// The published logical font in its two forms, which differ only in the characters of the face
// name: UTF-16 (LOGFONTW, 92 bytes) and the ANSI code page, UTF-8 here (LOGFONTA, 60 bytes).
template <typename FaceCharacter>
struct GdiLogicalFont {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  FaceCharacter lfFaceName[LF_FACESIZE];
};
using LOGFONTW = GdiLogicalFont<WCHAR>;
using LOGFONTA = GdiLogicalFont<char>;
static_assert(sizeof(LOGFONTW) == 92);
static_assert(sizeof(LOGFONTA) == 60);

// One run of Unicode code units: wcLow .. wcLow + cGlyphs - 1.
struct WCRANGE {
  WCHAR wcLow;
  WORD cGlyphs;
};

// The Unicode ranges of a font: a header and cRanges ranges in ascending order.
struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};

HFONT CreateFontIndirectW(const LOGFONTW* logicalFont);
// The screen's device context for a null window.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC context);
HDC CreateCompatibleDC(HDC context);
BOOL DeleteDC(HDC context);
// Selects a font into the context and returns the one it held before.
HGDIOBJ SelectObject(HDC context, HGDIOBJ object);
// Copies the object's description (a LOGFONTA for a font) into buffer; returns the bytes written, 0 on failure.
int GetObjectA(HGDIOBJ object, int bufferSize, void* buffer);
BOOL DeleteObject(HGDIOBJ object);
// Without a buffer: the size in bytes of the selected font's GLYPHSET; with one: writes it. 0 on failure.
DWORD GetFontUnicodeRanges(HDC context, GLYPHSET* glyphSet);
// Bytes of one table of the selected font's file (table: its four-letter tag, the first letter in
// the lowest byte) from offset: without a buffer, the table's size; GDI_ERROR when there is none.
constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
DWORD GetFontData(HDC context, DWORD table, DWORD offset, void* buffer, DWORD size);
// The selected font's face name, terminated, in at most count units; returns the units copied.
int GetTextFaceW(HDC context, int count, LPWSTR faceName);

// Makes the fonts of a font file (a collection gives all its faces) available to this process by
// their family names, for GDI, GDI+ and font linking alike. FR_PRIVATE is required (there is no
// system to install into) and reserved must be null. Returns the number of faces added, 0 on failure.
int AddFontResourceExW(LPCWSTR fileName, DWORD flags, void* reserved);

// The published text metrics of a font, as the enumeration hands them to its callback.
struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
      tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
using LPARAM = std::intptr_t;
#ifndef CALLBACK
#define CALLBACK
#endif
constexpr DWORD TRUETYPE_FONTTYPE = 4;
using FONTENUMPROCW = int (*)(const LOGFONTW* logicalFont, const TEXTMETRICW* metrics, DWORD fontType, LPARAM data);
// Calls procedure once for every installed family (the one that logicalFont's lfFaceName names, when
// it names one), in the order of their names, with a logical font that names it; stops when the
// procedure returns 0. Returns the procedure's last answer (1 when it was never called).
int EnumFontFamiliesExW(HDC context, LOGFONTW* logicalFont, FONTENUMPROCW procedure, LPARAM data, DWORD flags);

inline HGDIOBJ ToGdiObject(HFONT font) { return reinterpret_cast<HGDIOBJ>(font); }
inline HFONT ToFont(HGDIOBJ object) { return reinterpret_cast<HFONT>(object); }
